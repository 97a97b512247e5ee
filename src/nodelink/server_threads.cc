#include "nodelink/server_threads.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/frame.h"
#include "nodelink/frame_splitter.h"
#include "nodelink/link_state.h"
#include "nodelink/peer_auth.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// Room for every client and more at once: with a backlog of 5, a crowd
// connecting together (all 25 after a server restart) had its connects
// stall for a second, one in six.
constexpr int listen_backlog = 64;
constexpr int accept_poll_ms = 1000;  // how often the accept loop looks at node_link_stopping()
// Connections at once that have yet to prove the node key, each on its own
// thread: enough for every client and a crowd of strangers besides.
constexpr int max_proving = 512;

std::mutex listener_mutex;  // guards listening_sockets against close while they are shut down
std::mutex live_mutex;      // guards live_links
std::vector<ClientLink*> live_links;  // the authenticated links whose receive threads run
std::vector<int> listening_sockets;
std::atomic<int> bound_port{0};
std::mutex admission_mutex;  // one proved peer at a time takes a client place

void log(const std::string& text) { write_log(log_path, text); }

bool outbox_holds(const std::string& body) {
    std::lock_guard<std::mutex> lock(outbox_mutex);
    for (const std::string& slot : outbox) {
        if (slot == body) return true;
    }
    return false;
}

// A stream socket listening on `port` at `address` (network byte order;
// INADDR_ANY: every local address), or -1 with `error` saying which step
// failed and why.
int open_listener(in_addr_t address, int port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A restarted server must get its port back while old connections of
    // the previous run linger in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = address;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof where;
    const char* step = nullptr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        step = "bind";
    } else if (listen(fd, listen_backlog) != 0) {
        step = "listen";
    } else if (getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        step = "getsockname";
    }
    if (step != nullptr) {
        error = std::string(step) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (bound_port == 0) bound_port = ntohs(where.sin_port);
    return fd;
}

// A client that is gone leaves the lists that offer it to the operator and
// that name the nodes online.
void forget_client(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        const std::string option = "<option>" + name + " ";
        replace_all(mount_host_options, option, "", option.size());
        const std::string word = " " + name + " ";
        for (std::string& entry : san_connections) {
            if (entry.find(word) != std::string::npos) entry.clear();
        }
    }
    remove_correspondent(name);
}

// A client announcing itself on `link` while older links of it run: the
// host came back before its old link was seen lost. The old links are cut
// off without the usual farewell (their "stop" could end the new link's
// sender, their loss would take the client off the lists while it is
// connected), and the client leaves the lists now, so the main loop greets
// the new announcement as it greets any client that is back.
void supersede_older_links(ClientLink& link, const std::string& name) {
    bool superseded = false;
    {
        std::lock_guard<std::mutex> lock(live_mutex);
        for (ClientLink* other : live_links) {
            if (other == &link || other->lost || other->connection.name() != name) continue;
            other->superseded = true;
            other->connection.shut_down();
            superseded = true;
        }
    }
    if (!superseded) return;
    log("Connection replaced for " + name);
    forget_client(name);
}

// One line received from an authenticated client. Sets `lost` when the
// client must be dropped.
void handle_line(ClientLink& link, std::string& line, bool& lost) {
    validate(line);  // a damaged line is logged and holds this thread 30 s
    if (line.empty()) return;
    const std::string sender = nth_word(line, 1);
    if (nth_word(line, 3) == "client" && nth_word(line, 5) != version_token) {
        // Its announcement is not taken in: the main loop would greet and
        // list a node that is being dropped.
        link.connection.set_name(sender);
        log("Client is a different version.");
        const std::string farewell = host_name + " " + sender + " shutdown";
        post(farewell);
        sleep_seconds(2);
        // Give a busy send thread a little longer to take it before the
        // connection is cut.
        for (int pass = 0; pass < 3 && outbox_holds(farewell) && !node_link_stopping(); ++pass) sleep_seconds(1);
        lost = true;
        return;
    }
    if (nth_word(line, 3) == "client" && !sender.empty()) supersede_older_links(link, sender);
    if (!sender.empty() && sender != link.counted_name) {
        // Counted live before its frame can reach the main loop.
        count_client_link(sender, +1);
        count_client_link(link.counted_name, -1);
        link.counted_name = sender;
    }
    store_in_inbox(line);
    if (!sender.empty()) link.connection.set_name(sender);
}

// The node key check of a new connection; false when the peer is refused.
bool admit(ClientLink& link) {
    std::string key;
    std::string error;
    std::string reason;
    if (!read_node_key(node_key_path(), key, error)) {
        log(error);
        reason = "no node key here";
    } else {
        reason = server_handshake(link.connection, key, peer_auth_timeout_ms);
    }
    OPENSSL_cleanse(key.data(), key.size());
    if (reason.empty()) return true;
    log("refused peer " + link.address + " (" + reason + ")");
    return false;
}

// An accepted connection with its threads, as outer_thread keeps it. The
// connection's own thread (`proving`) checks the node key and, for a
// proved peer only, takes the accept steps that start the receive and send
// threads; it sets `inner` and `sender` before it ends.
struct Served {
    Connection* connection = nullptr;  // owned; released after its threads ended
    std::unique_ptr<ClientLink> link;
    std::thread proving;
    std::thread inner;
    std::thread sender;
    std::atomic<int> started{1};  // threads started for it: `proving`, then the others
    std::atomic<int> ended{0};    // threads that have ended; `proving` counts last of its own
    std::atomic<bool> checking{true};  // the node key is not yet proved or refused
};

void release(Served& served) {
    if (served.proving.joinable()) served.proving.join();
    if (served.inner.joinable()) served.inner.join();
    if (served.sender.joinable()) served.sender.join();
    served.link.reset();
    delete served.connection;
    served.connection = nullptr;
}

bool finished(const Served& served) { return served.ended.load() == served.started.load(); }

// Releases the connections whose threads have all ended: a lost client's
// or a refused peer's socket and record are not kept for the rest of the run.
void release_finished(std::list<std::unique_ptr<Served>>& served) {
    for (auto it = served.begin(); it != served.end();) {
        if (finished(**it)) {
            release(**it);
            it = served.erase(it);
        } else {
            ++it;
        }
    }
}

// When max_proving connections are still checking the key, the oldest of
// them is cut off to make room: a crowd of silent strangers then keeps
// nobody out, since a client's check takes far less time than theirs.
// True when one was cut off.
bool make_room_for_a_check(std::list<std::unique_ptr<Served>>& served) {
    int checking = 0;
    Served* oldest = nullptr;
    for (const auto& s : served) {
        if (!s->checking.load()) continue;
        checking += 1;
        if (oldest == nullptr) oldest = s.get();
    }
    if (checking < max_proving || oldest == nullptr) return false;
    // Unless its check ended this moment: then the room is there anyway.
    bool still_checking = true;
    if (oldest->checking.compare_exchange_strong(still_checking, false)) oldest->link->connection.shut_down();
    return true;
}

std::string address_text(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// Takes one of the max_clients places for a proved peer; false when all
// are taken.
bool take_client_place() {
    std::lock_guard<std::mutex> lock(admission_mutex);
    if (client_count >= max_clients) return false;
    client_count += 1;  // the receive thread gives it back when it ends
    return true;
}

// Starts `body` on `thread` for `s`, counted; false when no thread could be
// had.
bool start_counted(Served& s, std::thread& thread, void (*body)(ClientLink&)) {
    s.started += 1;
    try {
        thread = std::thread([&s, body] {
            body(*s.link);
            s.ended += 1;
        });
        return true;
    } catch (const std::system_error&) {
        s.ended += 1;
        return false;
    }
}

// The connection's own thread. A peer that has not proved the node key costs
// nobody else anything: it is checked here, within its own scaled time
// limit. A proved peer then takes the accept steps, with their pauses on
// this thread: a client place, the receive thread, 1 s, the send thread,
// 2 s.
void prove_and_admit(Served& s) {
    ClientLink& link = *s.link;
    bool proved = !node_link_stopping() && admit(link);
    // The accept loop may have cut it off to make room meanwhile.
    bool still_checking = true;
    if (!s.checking.compare_exchange_strong(still_checking, false)) proved = false;
    if (!proved) {
        link.lost = true;
        link.connection.shut_down();
    } else if (!take_client_place()) {
        log("too many Clients connected");
        link.lost = true;
        link.connection.shut_down();
    } else {
        link.authenticated = true;
        if (!start_counted(s, s.inner, inner_thread)) {
            log("cannot start inner_thread");
            client_count -= 1;
            link.lost = true;
            link.connection.shut_down();
        } else {
            sleep_seconds(1);
            if (!start_counted(s, s.sender, send_thread)) {
                log("cannot start send_thread");
                link.connection.shut_down();
            }
            sleep_seconds(2);
        }
    }
    s.ended += 1;
}

// Takes one accepted socket: its own thread checks the key. Costs the
// accept loop no wait.
void serve(ConnectionRegistry& registry, std::list<std::unique_ptr<Served>>& served, int fd,
           const sockaddr_in& peer, int& next_number) {
    const linger lingering = {1, 1};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering);
    auto entry = std::make_unique<Served>();
    entry->connection = new Connection(registry, fd, next_number++);
    entry->link = std::make_unique<ClientLink>(*entry->connection, address_text(peer));
    Served& s = *entry;
    try {
        s.proving = std::thread([&s] { prove_and_admit(s); });
    } catch (const std::system_error&) {
        log("cannot start a thread for a new connection");
        s.checking = false;
        s.ended = 1;
    }
    served.push_back(std::move(entry));
}


// The node-link port could not be had: the operator must learn why, in the
// log and on the console, or no client will ever connect. `address` is ""
// for every address.
void report_listen_failure(const std::string& address, int port, const std::string& error) {
    const std::string where = address.empty() ? "" : address + " ";
    const std::string text = "node link cannot listen on " + where + "port " + std::to_string(port) + " (" + error + ")";
    log(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The listening sockets of node_link_listen (every address when it names
// none, as ever); each named address is logged where it listens, and one
// that is no IPv4 address or cannot be had is reported and left out, never
// widened to every address.
std::vector<int> open_listeners(int port) {
    std::vector<int> listeners;
    std::string error;
    if (node_link_listen.empty()) {
        const int fd = open_listener(htonl(INADDR_ANY), port, error);
        if (fd < 0) report_listen_failure("", port, error);
        if (fd >= 0) listeners.push_back(fd);
        return listeners;
    }
    for (const std::string& address : node_link_listen) {
        in_addr parsed = {};
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            report_listen_failure(address, port, "not an IPv4 address");
            continue;
        }
        const int fd = open_listener(parsed.s_addr, port, error);
        if (fd < 0) {
            report_listen_failure(address, port, error);
            continue;
        }
        listeners.push_back(fd);
        log("node link listening on " + address + ", port " + std::to_string(bound_port.load()));
    }
    return listeners;
}

// Takes the connection waiting on `listener`: refused at once when every
// client place is taken, else checked on its own thread (serve).
void accept_one(int listener, ConnectionRegistry& registry, std::list<std::unique_ptr<Served>>& served,
                int& next_number, bool& crowded) {
    sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (node_link_stopping()) {
        if (fd >= 0) ::close(fd);
        return;
    }
    if (fd < 0) {
        // Out of descriptors, or a connection that went away before it was
        // taken: try again a second later.
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) sleep_seconds(1);
        return;
    }
    if (client_count >= max_clients) {
        ::close(fd);
        log("too many Clients connected");
        return;
    }
    // A crowd of strangers is logged once, not once each.
    const bool cut = make_room_for_a_check(served);
    if (cut && !crowded) log("too many connections checking the node key: the oldest are cut off");
    crowded = cut;
    serve(registry, served, fd, peer, next_number);
}

}  // namespace

void outer_thread() {
    log("in outer_thread");
    client_count = 0;
    {
        ConnectionRegistry registry;
        std::list<std::unique_ptr<Served>> served;
        int next_number = 1;
        bool crowded = false;
        std::vector<int> listeners;
        const int port = platform::node_port();
        {
            std::lock_guard<std::mutex> lock(listener_mutex);
            listeners = listening_sockets = open_listeners(port);
        }
        if (!listeners.empty()) {
            log("outer_thread waiting for Client connect");
            std::vector<pollfd> waiting(listeners.size());
            while (!node_link_stopping()) {
                release_finished(served);
                for (std::size_t i = 0; i < listeners.size(); ++i) waiting[i] = {listeners[i], POLLIN, 0};
                if (poll(waiting.data(), waiting.size(), platform::scaled_ms(accept_poll_ms)) <= 0) continue;
                for (const pollfd& ready : waiting) {
                    if (ready.revents == 0 || node_link_stopping()) continue;
                    accept_one(ready.fd, registry, served, next_number, crowded);
                }
            }
        }
        log("outer_thread cleanup");
        // Every receive returns once its socket is shut down; send threads
        // see node_link_stopping() within a second. Joining replaces a fixed wait.
        for (auto& s : served) s->link->connection.shut_down();
        for (auto& s : served) release(*s);
        served.clear();
        {
            std::lock_guard<std::mutex> lock(listener_mutex);
            for (int fd : listening_sockets) ::close(fd);
            listening_sockets.clear();
            bound_port = 0;
        }
    }
    log("outer_thread exit");
}

void stop_node_link() {
    std::lock_guard<std::mutex> lock(listener_mutex);
    // On Linux a shut-down listening socket ends a poll or accept at once.
    for (int fd : listening_sockets) ::shutdown(fd, SHUT_RDWR);
}

int node_link_port() { return bound_port.load(); }

void inner_thread(ClientLink& link) {
    log("in inner_thread");
    {
        std::lock_guard<std::mutex> lock(live_mutex);
        live_links.push_back(&link);
    }

    FrameLineBuffer buffer;
    bool lost = false;
    std::string line;
    while (!lost && !node_link_stopping()) {
        while (!lost && !node_link_stopping() && buffer.take_line(line)) handle_line(link, line, lost);
        if (lost || node_link_stopping()) break;
        const int n = link.connection.receive(buffer.free_space(), static_cast<int>(buffer.free_size()));
        if (n <= 0) break;
        buffer.commit(static_cast<std::size_t>(n));
    }

    {
        std::lock_guard<std::mutex> lock(live_mutex);
        std::erase(live_links, &link);
    }
    const std::string name = link.connection.name();
    // A record that failed its check ended the link before any of it was
    // taken in; the operator learns from where it came.
    const std::string ending = tls_ending_text(link.connection.tls_ending(), link.connection.tls_reason(), link.address);
    if (!ending.empty()) log(ending);
    log("Connection lost with " + name);
    // No longer live before the client leaves the lists, so that the main
    // loop cannot list it from an announcement still in the inbox.
    count_client_link(link.counted_name, -1);
    link.counted_name.clear();
    // Lost before the "stop" is posted, so that only a lost link's sender
    // takes it.
    link.lost = true;
    if (!name.empty() && !link.superseded) {
        forget_client(name);
        post(host_name + " " + name + " stop");
    }
    link.connection.shut_down();
    if (node_link_stopping()) sleep_seconds(2);
    client_count -= 1;
    log("leaving inner_thread");
}

void send_thread(ClientLink& link) {
    log("in send_thread");
    std::string name;
    // The passes of a second are seconds of waiting: a pass ends as soon as
    // a body is queued, so the ping's 27 passes and a lost link's 5 are
    // kept as time waited.
    std::chrono::milliseconds quiet{0};     // waited since the last body or ping
    std::chrono::milliseconds lost_for{0};  // waited since the link was lost
    std::string last_word;
    bool done = false;
    bool sent = false;  // the last pass sent a body: look again before waiting
    std::uint64_t seen = outbox_signal.count();
    while (!done) {
        if (node_link_stopping()) break;
        const std::chrono::milliseconds waited =
            sent ? std::chrono::milliseconds(0) : platform::wait_for(outbox_signal, seen, std::chrono::seconds(1));
        seen = outbox_signal.count();
        sent = false;
        // A link cut off for a newer one of its client gets no "stop", and
        // the bodies for its name are the newer link's.
        if (link.superseded) break;
        if (link.lost) {
            // A refused peer or a client that never named itself gets no
            // "stop"; one that did gets it at once, unless 100 newer bodies
            // overwrote it.
            lost_for += waited;
            if (!link.authenticated || link.connection.name().empty() || lost_for > std::chrono::seconds(5)) break;
        }
        if (!link.authenticated) continue;  // nothing but the handshake before the key is proved
        if (last_word != "waitnormal") quiet += waited;
        if (quiet >= std::chrono::seconds(27)) {
            std::string ping = host_name + " " + name + " ping";
            sign(ping);
            link.connection.send_text(ping);
            quiet = std::chrono::milliseconds(0);
        }
        if (!send_event.is_set()) continue;
        if (name.empty()) name = link.connection.name();
        std::string body;
        {
            std::lock_guard<std::mutex> lock(outbox_mutex);
            bool any = false;
            // Oldest first, so that a client gets its bodies in the order
            // they were queued also after the ring has wrapped.
            for (int step = 1; step <= outbox_slots; ++step) {
                std::string& slot = outbox[static_cast<std::size_t>((outbox_position + step) % outbox_slots)];
                if (slot.empty()) continue;
                any = true;
                if (nth_word(slot, 2) == name) {
                    body.swap(slot);
                    break;
                }
            }
            if (!any) send_event.reset();
        }
        if (body.empty()) continue;
        quiet = std::chrono::milliseconds(0);
        sent = true;
        last_word = nth_word(body, 3);
        if (last_word == "stop") {
            // A "stop" taken by a link still alive was meant for an earlier
            // link of the same client, which ended without taking it.
            done = link.lost;
        } else {
            sign(body);
            link.connection.send_text(body);
        }
    }
    if (trace_enabled) {
        std::printf("leaving send_thread\n");
        std::fflush(stdout);
    }
    log("leaving send_thread for " + name);
}

void post(const std::string& body) {
    std::lock_guard<std::mutex> lock(outbox_mutex);
    outbox_position = (outbox_position + 1) % outbox_slots;
    outbox[static_cast<std::size_t>(outbox_position)] = body;
    send_event.set();
    outbox_signal.notify();
}

void post_to_client(const std::string& destination, const std::string& text) {
    std::string flat = text;
    replace_all(flat, "\n", " ", 1);
    post(host_name + " " + destination + " " + flat + "\n");
}

}  // namespace zov
