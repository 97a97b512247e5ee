// The client's side of the node link: connecting to the server with the
// node-key check, the thread that stores the server's frames in the inbox,
// and send_node_message, the one way either side sends a node a text.
//
// The main loop of a client uses it so, with the run's one ClientSocket:
//   not connected:  connect_to_server(link, server_name, trace_enabled) in
//                   place of the bare connect, then start_client_thread(link)
//   60 s silence:   link.close() (the thread ends; the next connect joins it)
//   shutdown:       stop_client_thread(link)
#pragma once

#include <string>

namespace zov {

class ClientSocket;

// Connects `link` to `server` by the service "zov" (one attempt) and runs it
// inside TLS keyed by the node key (peer_auth.h), which proves the key both
// ways. An earlier client_thread is ended
// and joined first, so that two never read one socket. True when the link is
// up and the server is trusted; otherwise `link` is closed, and the reason
// is logged: "no node key: " + path (once until it changes, as the main
// loop retries every 5 s), or "node-key check with server " + server +
// " failed: " + what the client saw (peer_auth.h).
// Main thread.
bool connect_to_server(ClientSocket& link, const std::string& server, bool trace);

// Starts client_thread on `link` after a successful connect_to_server.
// Main thread.
void start_client_thread(ClientSocket& link);

// Closes `link` and joins its client_thread, if one runs. Main thread.
void stop_client_thread(ClientSocket& link);

// Receives the server's frames (the thread body): one read after another,
// each taking what has arrived: one frame, or several that ran together
// (frame_splitter.h), or part of one that the next read completes,
// validated and stored in the inbox. When the read fails or the server
// closes the connection: "connection to Server lost" (after
// "damaged or injected data from " + address + ... when a TLS record failed
// its check, peer_auth.h), server_connected cleared, and the thread ends. Also ends when the node link is stopping
// (node_link_stopping).
void client_thread(ClientSocket& link);

// pending_message := text; the body host_name + " " + destination + " " +
// text (line feeds in the text replaced by blanks) + line feed. A client
// signs it and writes it to the server; when that fails it logs "failed to
// send: " + frame, waits 10 s and writes once more, logging "failed to send
// (retry): " + frame if that fails too. A text written while the link
// is up is not kept (pending_message := ""): resent after a reconnection, a
// report the server had would end its wait for a later command of the
// same word. The server posts it for the destination's send thread
// (unsigned). Main thread.
void send_node_message(ClientSocket& link, const std::string& destination, const std::string& text);

}  // namespace zov
