#include "nodelink/client_link.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/run_state.h"
#include "net/client_socket.h"
#include "nodelink/frame.h"
#include "nodelink/frame_splitter.h"
#include "nodelink/link_state.h"
#include "nodelink/peer_auth.h"
#include "nodelink/server_threads.h"
#include "platform/shown_command.h"
#include "text/text_utils.h"

namespace zov {

namespace {

void log(const std::string& text) { write_log(log_path, text); }

// The one client_thread of the run.
std::mutex thread_mutex;
std::thread reader;
std::string last_key_error;  // main thread only

void join_reader() {
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(thread_mutex);
        old.swap(reader);
    }
    if (old.joinable()) old.join();
}

// A long frame (a full array's plan) may reach the client in several
// receives; bytes that are no whole frames yet and do not end a line wait for
// the rest, up to the longest frame a node sends.
constexpr std::size_t max_partial_frame = 65536;

void take_chunk(std::string& chunk, std::string& partial) {
    std::string bytes = partial + chunk;
    partial.clear();
    std::vector<std::string> frames = split_client_chunk(bytes);
    if (frames.empty()) {
        if (bytes.back() != '\n' && bytes.size() < max_partial_frame) {
            partial = bytes;
            return;
        }
        validate(bytes);  // not whole frames: logged as received, and the reader pauses
        return;
    }
    for (std::string& frame : frames) {
        validate(frame);
        if (!frame.empty()) store_in_inbox(frame);
    }
}

}  // namespace

bool connect_to_server(ClientSocket& link, const std::string& server, bool trace) {
    link.close();
    join_reader();
    std::string key;
    std::string error;
    if (!read_node_key(node_key_path(), key, error)) {
        if (error != last_key_error) log(error);
        last_key_error = error;
        return false;
    }
    last_key_error.clear();
    bool connected = false;
    link.connect_by_service(server, "zov", connected, trace, 0);
    if (!connected) {
        OPENSSL_cleanse(key.data(), key.size());
        return false;
    }
    const std::string reason = client_handshake(link, key, peer_auth_timeout_ms);
    OPENSSL_cleanse(key.data(), key.size());
    if (!reason.empty()) {
        log("node-key check with server " + server + " failed: " + reason);
        link.close();
        return false;
    }
    return true;
}

void start_client_thread(ClientSocket& link) {
    join_reader();
    std::lock_guard<std::mutex> lock(thread_mutex);
    try {
        reader = std::thread(client_thread, std::ref(link));
    } catch (const std::system_error&) {
        log("cannot start client_thread");
        server_connected = false;
    }
}

void stop_client_thread(ClientSocket& link) {
    link.close();
    join_reader();
}

void client_thread(ClientSocket& link) {
    log("in client_thread");
    std::string chunk, partial;
    // No pause between reads: a read waits for what arrives and takes it
    // at once (several frames that ran together are split, a frame cut
    // across reads waits for its rest), and closing the link ends it.
    for (;;) {
        if (node_link_stopping()) break;
        const int n = link.read(chunk);
        if (node_link_stopping()) break;
        if (n > 0) {
            take_chunk(chunk, partial);
            continue;
        }
        // On this platform a closed connection reads 0 bytes for ever,
        // also after the main loop closed the socket under a blocked read.
        // A record that failed its check ended it before any of it was
        // taken in.
        const std::string ending = tls_ending_text(link.tls_ending(), link.tls_reason(), link.peer_address());
        if (!ending.empty()) log(ending);
        log("connection to Server lost");
        server_connected = false;
        break;
    }
    log("Stopping client_thread");
}

void send_node_message(ClientSocket& link, const std::string& destination, const std::string& text) {
    pending_message = text;
    std::string flat = text;
    replace_all(flat, "\n", " ", 1);
    const std::string body = host_name + " " + destination + " " + flat + "\n";
    if (is_server) {
        if (trace_enabled) {
            std::printf("stp sending to client:%s\n", platform::without_quiex_password(text).c_str());
            std::fflush(stdout);
        }
        post(body);
        return;
    }
    if (trace_enabled) {
        std::printf("stp sending to server:%s\n", platform::without_quiex_password(body).c_str());
        std::fflush(stdout);
    }
    std::string frame = body;
    sign(frame);
    // Kept for a resend only while it may not have reached the server.
    if (link.write(frame) >= 0) {
        if (server_connected) pending_message.clear();
        return;
    }
    log("failed to send: " + frame);
    sleep_seconds(10);
    if (link.write(frame) < 0) {
        log("failed to send (retry): " + frame);
    } else if (server_connected) {
        pending_message.clear();
    }
}

}  // namespace zov
