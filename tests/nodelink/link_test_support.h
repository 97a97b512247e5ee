// Helpers for the node-link thread tests: a fast clock that counts the
// one-second passes, node key files, and a raw TCP peer that runs TLS with
// a key of the test's choice and then sends and reads bytes by hand (so the
// tests check the frames on the wire, not our own client code).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_channel.h"

#include "nodelink/link_state.h"
#include "nodelink/peer_auth.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace zov::test {

// Every second lasts `unit` of real time, in whole-second waits and in the
// limits of timed waits, but a limit lasts at least the smaller of itself
// and `floor`, as on the process's own clock in tests; counts the one-second
// waits.
class FastClock : public platform::Clock {
public:
    explicit FastClock(std::chrono::microseconds unit = std::chrono::microseconds(2000),
                       std::chrono::milliseconds floor = ::zov::test::limit_floor)
        : unit_(unit.count()), floor_(floor) {
        platform::set_clock(this);
    }
    ~FastClock() override { platform::set_clock(nullptr); }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

    void sleep_seconds(int seconds) override {
        if (seconds == 1) ticks_ += 1;
        if (seconds > 0) waited_ += seconds;
        if (seconds > 0) std::this_thread::sleep_for(unit() * seconds);
    }
    std::chrono::nanoseconds real_time(std::chrono::milliseconds wait) override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(unit()) * wait.count() / 1000;
    }
    std::chrono::nanoseconds limit_floor(std::chrono::milliseconds wait) override { return std::min(wait, floor_); }
    // Waits for the signal in real time, as the process's own clock does; a
    // whole second waited counts as a pass in ticks().
    std::chrono::milliseconds wait_for(const platform::Signal& signal, std::uint64_t seen,
                                       std::chrono::milliseconds most) override {
        const std::chrono::milliseconds waited = wait_in_real_time(signal, seen, most);
        waited_ms_ += waited.count();
        return waited;
    }
    // A second lasts `unit` from now on. Any thread.
    void set_unit(std::chrono::microseconds unit) { unit_ = unit.count(); }
    long ticks() const { return ticks_.load() + waited_ms_.load() / 1000; }
    long seconds_waited() const { return waited_.load(); }  // by every thread

private:
    std::chrono::microseconds unit() const { return std::chrono::microseconds(unit_.load()); }
    std::atomic<long> unit_;
    const std::chrono::milliseconds floor_;
    std::atomic<long> ticks_{0};
    std::atomic<long> waited_{0};
    std::atomic<long> waited_ms_{0};  // in wait_for, by every thread
};

inline void write_key(const std::string& path, const std::string& key, mode_t mode = 0600) {
    write_file(path, key + "\n");
    chmod(path.c_str(), mode);
}

inline std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

inline std::string bytes_of(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The inbox's non-empty slots from the oldest to the newest.
inline std::vector<std::string> inbox_frames() {
    std::lock_guard<RecursiveTimedMutex> lock(node_link_mutex);
    std::vector<std::string> frames;
    for (int k = 1; k <= inbox_slots; ++k) {
        const std::string& slot = inbox[static_cast<std::size_t>((inbox_position + k) % inbox_slots)];
        if (!slot.empty()) frames.push_back(slot);
    }
    return frames;
}

// The bodies queued in the outbox for the clients, oldest first.
inline std::vector<std::string> outbox_bodies() {
    std::lock_guard<std::mutex> lock(outbox_mutex);
    std::vector<std::string> bodies;
    for (int step = 1; step <= outbox_slots; ++step) {
        const std::string& body = outbox[static_cast<std::size_t>((outbox_position + step) % outbox_slots)];
        if (!body.empty()) bodies.push_back(body);
    }
    return bodies;
}

// One end of a TCP connection on loopback, used by hand.
class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(int fd) : fd_(fd) {}
    ~RawPeer() {
        tls_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connect_to(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }

    bool send(const std::string& text) {
        if (tls_ != nullptr) return tls_->write(text) == static_cast<int>(text.size());
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Reads what arrives within `wait`, appending to received(); false once
    // the other end has closed (or, inside TLS, the connection failed).
    bool pump(std::chrono::milliseconds wait = std::chrono::milliseconds(20)) {
        if (closed_) return false;
        const bool buffered = tls_ != nullptr && tls_->pending();
        pollfd waiting = {fd_, POLLIN, 0};
        if (!buffered && poll(&waiting, 1, static_cast<int>(wait.count())) <= 0) return true;
        char chunk[16384];
        const ssize_t n = tls_ != nullptr ? tls_->read(chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Pumps until `text` has arrived (true) or `limit` passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = patience()) {
        return eventually([&] {
            pump();
            return received_.find(text) != std::string::npos;
        }, limit);
    }

    bool wait_closed(std::chrono::milliseconds limit = patience()) {
        return eventually([&] { return !pump(); }, limit);
    }

    // One line, taken out of received() (without its line feed); false when
    // none came within `limit` or the other end closed first.
    bool take_line(std::string& line, std::chrono::milliseconds limit = patience()) {
        eventually([&] { return !pump() || received_.find('\n') != std::string::npos; }, limit);
        const std::size_t feed = received_.find('\n');
        if (feed == std::string::npos) return false;
        line = received_.substr(0, feed);
        received_.erase(0, feed + 1);
        return true;
    }

    // The TLS handshake with `key` as the node key, as a client (or, with
    // Role::server, as the server); true when the other end proved the same
    // key, and the peer talks TLS from then on. When it fails the peer goes
    // on in plain TCP, so a test can see what else the other end does.
    bool authenticate(const std::string& key, TlsChannel::Role role = TlsChannel::Role::client) {
        tls_ = std::make_unique<TlsChannel>(fd_, role);
        std::string psk = node_link_psk(key);
        failure_ = tls_->handshake(psk, node_link_identity, patience());
        if (!failure_.empty()) tls_.reset();
        return failure_.empty();
    }
    // Why the last authenticate failed.
    const std::string& failure() const { return failure_; }

    std::string& received() { return received_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
    std::unique_ptr<TlsChannel> tls_;
    std::string failure_;
};

// A listening socket on a free loopback port; `port` gets the port.
inline int listen_on_loopback(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listener, 5) != 0) {
        ::close(listener);
        return -1;
    }
    socklen_t length = sizeof where;
    getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
    port = ntohs(where.sin_port);
    return listener;
}

}  // namespace zov::test
