// The server's side of the node link: the accept loop, and per client a
// receive thread that stores the client's frames in the inbox and a send
// thread that sends it the bodies queued for it in the outbox, with a "ping"
// every 27 s as a sign of life. A connection counts as a client only after
// it has proved the node key (peer_auth.h); nothing it sends before that is
// taken in, and nothing is sent to it but the handshake.
#pragma once

#include <atomic>
#include <string>

#include "nodelink/connection_registry.h"

namespace zov {

// One accepted connection as its threads share it: the one that checks the
// node key, then, for a proved peer, the receive and send threads. The
// Connection (and with it the socket) is released by outer_thread once all
// of them ended.
struct ClientLink {
    ClientLink(Connection& connection, std::string address)
        : connection(connection), address(std::move(address)) {}
    ClientLink(const ClientLink&) = delete;
    ClientLink& operator=(const ClientLink&) = delete;

    Connection& connection;
    const std::string address;  // the peer's IPv4 address, for log lines
    std::atomic<bool> authenticated{false};  // proved the key; set before its threads start
    std::atomic<bool> lost{false};           // refused, or its receive thread ended
    // A newer connection of the same client announced itself while this one
    // still looked alive (its host came back after dying silently): this one
    // is cut off, posts no "stop", and leaves the bodies for its name to the
    // newer one.
    std::atomic<bool> superseded{false};
    // The receive thread's own: the name it counts as a live link.
    std::string counted_name;
};

// The accept loop, run on its own thread by the main run on the server.
// Listens on platform::node_port() (ZOV_NODE_PORT, default 4990) on every
// local address, or on those node_link_listen names (link_state.h): each is
// logged "node link listening on " + address + ", port N", and one it cannot
// use "node link cannot listen on " + address + " port N (why)" (and on
// standard error); it is left out, never widened to every address. It never waits on a connection: each accepted one gets a
// thread of its own that checks the node key within its own (scaled) time
// limit, so strangers, floods and silent sockets delay nobody; only a peer
// that proved the key takes a client place (at most max_clients, else "too
// many Clients connected") and the accept steps with their pauses: its
// inner_thread, 1 s, its send_thread, 2 s, on that connection's thread.
// Returns when the node link is stopping (node_link_stopping(): a stop
// request, once no running job holds the link; it looks at least once a second;
// stop_node_link wakes it at once), after ending every connection and
// joining its threads. When the port cannot be had, "node link cannot listen
// on port N (step: error)" goes to the log and to standard error before
// "outer_thread cleanup" and "outer_thread exit".
void outer_thread();

// Wakes outer_thread's wait for a connection. The main run's shutdown sets
// stop_requested first, then, once no job holds the link, calls this and
// joins the thread. Any thread.
void stop_node_link();

// The port outer_thread listens on, 0 while it does not listen.
int node_link_port();

// Receives one client's frames (server, one per client), started once the
// peer proved the node key in the TLS handshake (a failed peer is logged
// "refused peer " + address and cut off before): lines of at most
// FrameLineBuffer::capacity bytes, each validated and
// stored in the inbox, the connection named after the first word and
// counted as that client's live link (link_state.h) until it ends. A client
// announcing another version is told "shutdown" and dropped. A client that
// announces itself on a new connection while an older one of it still runs
// is back from a restart: the older connection is cut off at once ("Connection
// replaced for " + name) and the client leaves the lists, so that the main
// loop greets the announcement afresh. When the connection is lost (and was
// not cut off so) the client leaves correspondent_hosts, the mount-host
// option list and the SAN connection list, and its send thread is told "stop".
// A TLS record that failed its check (changed or injected on the way) ends
// the connection as a loss, logged first with the peer's address
// (peer_auth.h tls_ending_text); nothing of that record is taken in.
void inner_thread(ClientLink& link);

// Sends one client the outbox bodies addressed to it, signed, as soon as
// they are queued (it waits for outbox_signal, a second at most), and a
// ping after 27 s without a body (none while the last body sent was
// "waitnormal"). Ends on "stop", on a stop request, or when the
// connection was lost without a name or refused.
void send_thread(ClientLink& link);

// Queues `body` ("sender destination text", normally ending in a line
// feed) in the outbox and signals send_event; when 100 bodies wait, the
// oldest slot is overwritten. Server; any thread.
void post(const std::string& body);

// post(host_name + " " + destination + " " + text + "\n"), every line feed
// in `text` replaced by a blank. Server; any thread.
void post_to_client(const std::string& destination, const std::string& text);

}  // namespace zov
