// A stand-in for the server node, for tests and benchmarks that need a real
// client to run commands the server's own code does not send by itself. It
// listens on the given port, runs TLS keyed by the node key with one client
// at a time as the server does, reads the client's stream as the server
// does (lines of at most 9999 bytes, each checked for its integrity code)
// and sends the client signed bodies.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/tls_channel.h"

#include "nodelink/frame_splitter.h"
#include "support/test_support.h"

namespace zov::test {

class StandInServer {
public:
    // Listens on loopback `port` (taken over from a server that just went
    // away) with the node key `key`.
    StandInServer(int port, std::string key);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    bool listening() const { return listener_ >= 0; }

    // Accepts the next client and runs the TLS handshake with the node key;
    // true when the client proved the key. An earlier client is dropped first.
    bool accept(std::chrono::milliseconds limit = patience());

    // Signs `body` ("sender destination text", normally ending in a line
    // feed) and sends it to the client; false when the send failed.
    bool send(const std::string& body);

    // Reads the client's frames until one whose body contains `text` has
    // come; `body` gets it. Frames that fail their check are counted in
    // damaged() and skipped. False after `limit` or when the client left.
    bool wait_for(const std::string& text, std::string& body,
                  std::chrono::milliseconds limit = patience());

    // Closes the client's connection (as a server that died would).
    void drop();

    int damaged() const { return damaged_; }

private:
    bool read_some(int wait_ms);

    std::string key_;
    int listener_ = -1;
    int client_ = -1;
    std::unique_ptr<TlsChannel> tls_;  // over client_
    FrameLineBuffer buffer_;
    int damaged_ = 0;
};

}  // namespace zov::test
