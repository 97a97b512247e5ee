#include "platform/http_waiting_room.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/clock.h"
#include "platform/tls_socket.h"

namespace zov::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// After a refusal the client may still be sending its body: the room reads
// and drops this much of it, so that the refusal reaches the client before
// the connection closes, and then closes anyway.
constexpr std::size_t drain_limit = 1 << 20;
constexpr std::chrono::milliseconds drain_wait{1000};

void send_now(int fd, const std::string& bytes) {
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

void close_connection(int fd, SSL* tls) {
    if (tls != nullptr) {
        SSL_shutdown(tls);
        SSL_free(tls);
    }
    ::close(fd);
}

std::string peer_address(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    }
    return text;
}

WaitingRoom::WaitingRoom(WaitingRoomLimits limits, std::function<void(ReadyConnection)> ready,
                         std::function<void(const std::string&, const std::string&)> note,
                         std::function<std::string(int, const std::string&)> answer, SSL_CTX* tls)
    : limits_(limits),
      wait_(platform::limit(limits.request_wait)),
      ready_(std::move(ready)),
      note_(std::move(note)),
      answer_(std::move(answer)),
      tls_(tls),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    thread_ = std::thread([this] { run(); });
}

WaitingRoom::~WaitingRoom() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
    for (const auto& [fd, waiting] : waiting_) close_connection(fd, waiting.tls);
    ::close(epoll_);
    ::close(wake_);
}

void WaitingRoom::admit(int fd) {
    const std::string peer = peer_address(fd);
    std::vector<std::pair<std::string, std::string>> notes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        if (per_peer_[peer] >= limits_.per_address) {
            if (per_peer_[peer] == 0) per_peer_.erase(peer);
            send_now(fd, answer_(503, "too many connections from one address"));
            ::close(fd);
            notes.emplace_back(peer, "refused: over " + std::to_string(limits_.per_address) +
                                         " connections from one address");
        } else {
            if (held_ >= limits_.capacity) {
                // The one that has waited longest for its request gives its place up.
                auto oldest = std::min_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
                    return a.second.since < b.second.since;
                });
                if (oldest != waiting_.end()) {
                    const std::string evicted = oldest->second.peer;
                    drop(oldest->first, "");
                    notes.emplace_back(evicted, "dropped: all places taken, it had waited longest");
                }
            }
            if (held_ >= limits_.capacity) {
                send_now(fd, answer_(503, "the console is busy"));
                ::close(fd);
                notes.emplace_back(peer, "refused: all " + std::to_string(limits_.capacity) + " places taken");
            } else {
                per_peer_[peer] += 1;
                held_ += 1;
                const SteadyClock::time_point now = SteadyClock::now();
                Waiting waiting;
                waiting.peer = peer;
                waiting.since = now;
                waiting.deadline = now + wait_;
                if (tls_ != nullptr) {
                    // The room's TLS calls must never block.
                    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                    waiting.tls = SSL_new(tls_);
                    platform::attach_socket(waiting.tls, fd);
                    SSL_set_accept_state(waiting.tls);
                }
                add_waiting(fd, std::move(waiting), false);
            }
        }
    }
    for (const auto& [address, what] : notes) note_(address, what);
}

void WaitingRoom::give_back(ReadyConnection connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A TLS client that sent more than one request at once is not waited for.
    if (stopping_ || !connection.inbox.empty()) {
        close_connection(connection.fd, connection.tls);
        count_down(connection.peer);
        return;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    Waiting waiting;
    waiting.peer = connection.peer;
    waiting.since = now;
    waiting.deadline = now + wait_;
    waiting.served = connection.served;
    waiting.tls = connection.tls;
    waiting.handshaken = connection.tls != nullptr;
    add_waiting(connection.fd, std::move(waiting), true);
}

void WaitingRoom::finish(const ReadyConnection& connection) {
    close_connection(connection.fd, connection.tls);
    std::lock_guard<std::mutex> lock(mutex_);
    count_down(connection.peer);
}

std::size_t WaitingRoom::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void WaitingRoom::add_waiting(int fd, Waiting waiting, bool known) {
    waiting_[fd] = std::move(waiting);
    // Edge-triggered: the room hears of every arrival of bytes, and bytes it
    // has looked at and left in the socket do not wake it again. A
    // connection stays registered while a request thread has it (what
    // arrives meanwhile is ignored); registering it again on its return
    // tells of bytes that are already there.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = fd;
    if (epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) drop(fd, "");
}

void WaitingRoom::count_down(const std::string& peer) {
    auto it = per_peer_.find(peer);
    if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
    if (held_ > 0) held_ -= 1;
}

void WaitingRoom::drop(int fd, const std::string& why) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    const std::string peer = it->second.peer;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    close_connection(fd, it->second.tls);
    waiting_.erase(it);
    count_down(peer);
    if (!why.empty()) pending_notes_.emplace_back(peer, why);
}

void WaitingRoom::refuse(int fd, Waiting& waiting, int status, const std::string& reason) {
    send_now(fd, answer_(status, reason));
    ::shutdown(fd, SHUT_WR);
    waiting.closing = true;
    waiting.deadline = SteadyClock::now() + platform::limit(drain_wait);
    pending_notes_.emplace_back(waiting.peer, "refused (" + std::to_string(status) + "): " + reason);
}

void WaitingRoom::look_at(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    Waiting& waiting = it->second;
    if (waiting.tls != nullptr) return look_at_tls(fd, waiting);
    if (waiting.closing) {
        char sink[16384];
        for (;;) {
            const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got <= 0 || (waiting.drained += static_cast<std::size_t>(got)) > drain_limit) return drop(fd, "");
        }
    }
    scratch_.resize(limits_.head.max_head_bytes + limits_.head.max_body_bytes + 1);
    const ssize_t got = ::recv(fd, scratch_.data(), scratch_.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) return drop(fd, "");  // closed by the client
    const RequestHead head =
        judge_request_head(std::string_view(scratch_.data(), static_cast<std::size_t>(got)), limits_.head);
    if (head.state == RequestHead::refused) return refuse(fd, waiting, head.status, head.reason);
    if (head.state == RequestHead::complete) {
        ReadyConnection connection{fd, waiting.peer, head.head_bytes + head.body_bytes, waiting.served, nullptr, ""};
        waiting_.erase(it);
        ready_now_.push_back(std::move(connection));
        return;
    }
    if (head.head_bytes > 0 && head.expects_continue && !waiting.continued) {
        send_now(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        waiting.continued = true;
    }
}

void WaitingRoom::look_at_tls(int fd, Waiting& waiting) {
    if (!waiting.handshaken) {
        ERR_clear_error();
        const int done = SSL_do_handshake(waiting.tls);
        if (done != 1) {
            const int error = SSL_get_error(waiting.tls, done);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
            return drop(fd, "dropped: no TLS handshake");
        }
        waiting.handshaken = true;
    }
    const std::size_t most = limits_.head.max_head_bytes + limits_.head.max_body_bytes + 1;
    char piece[16384];
    // Everything that has arrived is read: the room hears of new bytes only.
    while (waiting.inbox.size() < most) {
        ERR_clear_error();
        const int got = SSL_read(waiting.tls, piece, static_cast<int>(std::min(sizeof piece, most - waiting.inbox.size())));
        if (got > 0) {
            waiting.inbox.append(piece, static_cast<std::size_t>(got));
            continue;
        }
        const int error = SSL_get_error(waiting.tls, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
        return drop(fd, "");  // closed by the client, or broken
    }
    const RequestHead head = judge_request_head(waiting.inbox, limits_.head);
    if (head.state == RequestHead::refused) {
        const std::string answer = answer_(head.status, head.reason);
        ERR_clear_error();
        SSL_write(waiting.tls, answer.data(), static_cast<int>(answer.size()));
        pending_notes_.emplace_back(waiting.peer, "refused (" + std::to_string(head.status) + "): " + head.reason);
        return drop(fd, "");
    }
    if (head.state == RequestHead::complete) {
        ReadyConnection connection{fd, waiting.peer, head.head_bytes + head.body_bytes, waiting.served, waiting.tls,
                                   std::move(waiting.inbox)};
        waiting_.erase(fd);
        ready_now_.push_back(std::move(connection));
        return;
    }
    if (head.head_bytes > 0 && head.expects_continue && !waiting.continued) {
        const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        ERR_clear_error();
        SSL_write(waiting.tls, go_on.data(), static_cast<int>(go_on.size()));
        waiting.continued = true;
    }
}

void WaitingRoom::drop_expired() {
    const SteadyClock::time_point now = SteadyClock::now();
    std::vector<int> expired;
    for (const auto& [fd, waiting] : waiting_) {
        if (waiting.deadline <= now) expired.push_back(fd);
    }
    for (int fd : expired) {
        const Waiting& waiting = waiting_[fd];
        char byte;
        // A part of a request that never became whole is worth a line; a
        // quiet connection that a browser kept open is not.
        const bool partial = !waiting.closing && (waiting.tls != nullptr ? !waiting.inbox.empty()
                                                                          : ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0);
        drop(fd, partial ? "dropped: no whole request within " +
                               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait_).count()) +
                               " ms"
                         : "");
    }
}

void WaitingRoom::run() {
    epoll_event events[64];
    // Deadlines are looked at a few times a second, not at every wake-up.
    constexpr std::chrono::milliseconds deadline_look{50};
    SteadyClock::time_point next_look = SteadyClock::now() + deadline_look;
    for (;;) {
        const auto until_look = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - SteadyClock::now());
        const int count = epoll_wait(epoll_, events, 64, static_cast<int>(std::max<long long>(0, until_look.count()) + 1));
        std::vector<ReadyConnection> ready;
        std::vector<std::pair<std::string, std::string>> notes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            for (int i = 0; i < count; ++i) {
                if (events[i].data.fd != wake_) look_at(events[i].data.fd);
            }
            if (SteadyClock::now() >= next_look) {
                drop_expired();
                next_look = SteadyClock::now() + deadline_look;
            }
            ready.swap(ready_now_);
            notes.swap(pending_notes_);
        }
        for (ReadyConnection& connection : ready) ready_(std::move(connection));
        for (const auto& [peer, what] : notes) note_(peer, what);
    }
}

}  // namespace zov::platform
