// Where the console's connections wait for their next request without a
// thread: one thread watches them all (epoll) and looks at what each has
// sent so far without taking it off the socket (MSG_PEEK). A connection is
// handed to a request thread only once a whole request (head and body) is
// there, so a client that trickles bytes, or sends nothing, holds no
// thread; one that has not sent a whole request within the wait is
// dropped. One client address holds a small share of the places; when all
// are taken, the connection that has waited longest gives its place up.
// Over TLS the room does the handshake and reads (decrypts) the request
// itself, without blocking, so the same holds for HTTPS.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/request_head.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace zov::platform {

struct WaitingRoomLimits {
    std::size_t capacity = 768;    // connections held at once, waiting or served
    std::size_t per_address = 64;  // of them from one client address
    // Time a connection has for a whole request, from its opening or from
    // its last answer (system time: ZOV_TIME_SCALE shortens it, down to
    // the process's limit floor).
    std::chrono::milliseconds request_wait{5000};
    HeadLimits head;
};

// A connection with a whole request in its socket, for a request thread.
struct ReadyConnection {
    int fd = -1;
    std::string peer;           // the client's address
    std::size_t request_bytes;  // head and body of the request that waits
    int served = 0;             // requests answered on it before this one
    SSL* tls = nullptr;         // over TLS: the session, owned by the room
    std::string inbox;          // over TLS: the request's bytes, already read and decrypted
};

class WaitingRoom {
public:
    // `ready` runs on the room's thread for every connection with a whole
    // request: it must only queue it. `note` reports a refused or dropped
    // connection (peer, what happened) on the room's or the admitting
    // thread. `answer` makes the bytes of a refusal (status, reason).
    WaitingRoom(WaitingRoomLimits limits, std::function<void(ReadyConnection)> ready,
                std::function<void(const std::string&, const std::string&)> note,
                std::function<std::string(int, const std::string&)> answer, SSL_CTX* tls = nullptr);
    ~WaitingRoom();  // closes every connection it holds and ends its thread
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    // A newly accepted connection (any thread); the room owns `fd` from now.
    void admit(int fd);
    // A connection whose answer has gone out waits for its next request.
    void give_back(ReadyConnection connection);
    // A request thread is done with a connection: closes it.
    void finish(const ReadyConnection& connection);

    // Connections held now (waiting or on a request thread).
    std::size_t held() const;

private:
    struct Waiting {
        std::string peer;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point deadline;
        int served = 0;
        bool continued = false;  // "100 Continue" sent for the request that waits
        bool closing = false;    // refusal sent; the rest of its input is read and dropped
        std::size_t drained = 0;
        SSL* tls = nullptr;      // over TLS
        bool handshaken = false;
        std::string inbox;       // over TLS: what was read of the request so far
    };

    void run();
    void look_at(int fd);
    void look_at_tls(int fd, Waiting& waiting);
    void refuse(int fd, Waiting& waiting, int status, const std::string& reason);
    void drop(int fd, const std::string& why);  // mutex held
    void count_down(const std::string& peer);   // mutex held
    void add_waiting(int fd, Waiting waiting, bool known);  // mutex held; known: registered before
    void drop_expired();

    WaitingRoomLimits limits_;
    std::chrono::nanoseconds wait_;
    std::function<void(ReadyConnection)> ready_;
    std::function<void(const std::string&, const std::string&)> note_;
    std::function<std::string(int, const std::string&)> answer_;
    SSL_CTX* tls_ = nullptr;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd: ends the thread
    mutable std::mutex mutex_;
    std::map<int, Waiting> waiting_;               // by descriptor
    std::map<std::string, std::size_t> per_peer_;  // connections held, by address
    std::size_t held_ = 0;
    bool stopping_ = false;
    std::string scratch_;                           // the room's thread: the bytes looked at
    std::vector<ReadyConnection> ready_now_;        // found whole under the mutex, handed on after it
    std::vector<std::pair<std::string, std::string>> pending_notes_;  // the same for notes
    std::thread thread_;  // last: starts once the members above exist
};

// Ends a connection: its TLS session, if any, and its socket.
void close_connection(int fd, SSL* tls);

// The printable address of the peer of socket `fd` ("" when unknown).
std::string peer_address(int fd);

}  // namespace zov::platform
