// A man in the middle of the node link, for tests: it listens on a loopback
// port of its own and forwards every connection to the server's port, one
// TLS record at a time, keeping a copy of every byte that passed. On the
// test's word it flips one byte of the next application-data record that
// goes one way, or keeps a copy of such a record and sends it again later,
// as someone on the path between two nodes could.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "nodelink/link_test_support.h"

namespace zov::test {

class TlsProxy {
public:
    enum Direction { to_server = 0, to_client = 1 };

    // Forwards to 127.0.0.1:`server_port`.
    explicit TlsProxy(int server_port) : server_port_(server_port) {
        listener_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~TlsProxy() {
        done_ = true;
        thread_.join();
        close_pair();
        if (listener_ >= 0) ::close(listener_);
    }
    TlsProxy(const TlsProxy&) = delete;
    TlsProxy& operator=(const TlsProxy&) = delete;

    int port() const { return port_; }

    // The next application-data record of at least `min_length` bytes of
    // payload going `way` gets one byte of its payload flipped.
    void flip_next(Direction way, std::size_t min_length) { arm(way, Action::flip, min_length); }
    // The first application-data record going `way` after one of at least
    // `min_length` bytes went the other way (an answer to a command, say)
    // gets one byte flipped.
    void flip_answer(Direction way, std::size_t min_length) {
        arm(way, Action::flip_after, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        trigger_length_[way ^ 1] = min_length;
    }
    // The next such record is kept (and forwarded unchanged).
    void record_next(Direction way, std::size_t min_length) { arm(way, Action::record, min_length); }
    // Whether the armed flip or recording has happened.
    bool done_with(Direction way) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return armed_[way] == Action::none;
    }
    // Sends the kept record of `way` again, between two records, on the
    // connection of now.
    bool inject_recorded(Direction way) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recorded_[way].empty() || pair_[way ^ 1] < 0) return false;
        injected_[way] = recorded_[way];
        return true;
    }

    // Every byte that passed, both ways, of every connection.
    std::string captured() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return captured_;
    }
    int connections() const { return connections_.load(); }

private:
    enum class Action { none, flip, record, flip_after };

    void arm(Direction way, Action action, std::size_t min_length) {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_[way] = action;
        min_length_[way] = min_length;
    }

    // pair_[to_server] is the client's socket (bytes read from it go to the
    // server), pair_[to_client] the server's.
    void run() {
        while (!done_) {
            std::array<pollfd, 3> waiting = {{{listener_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                waiting[1].fd = pair_[to_server];
                waiting[2].fd = pair_[to_client];
            }
            send_injected();
            if (poll(waiting.data(), waiting.size(), 10) <= 0) continue;
            if (waiting[0].revents != 0) take_connection();
            for (int way : {to_server, to_client}) {
                if (waiting[static_cast<std::size_t>(way) + 1].revents != 0 && !pass(way)) close_pair();
            }
        }
    }

    void take_connection() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        RawPeer server;
        if (!server.connect_to(server_port_)) {
            ::close(client);
            return;
        }
        close_pair();
        std::lock_guard<std::mutex> lock(mutex_);
        pair_[to_server] = client;
        pair_[to_client] = dup(server.fd());
        pending_[to_server].clear();
        pending_[to_client].clear();
        connections_ += 1;
    }

    void close_pair() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int& fd : pair_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    static bool send_all(int fd, const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    void send_injected() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int way : {to_server, to_client}) {
            if (injected_[way].empty() || pair_[way ^ 1] < 0) continue;
            send_all(pair_[way ^ 1], injected_[way]);
            injected_[way].clear();
        }
    }

    // Reads what came from one end and forwards its whole records to the
    // other; false when that end has gone.
    bool pass(int way) {
        std::lock_guard<std::mutex> lock(mutex_);
        char chunk[65536];
        const ssize_t n = ::recv(pair_[way], chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        captured_.append(chunk, static_cast<std::size_t>(n));
        std::string& pending = pending_[way];
        pending.append(chunk, static_cast<std::size_t>(n));
        while (pending.size() >= 5) {
            const std::size_t length = (static_cast<unsigned char>(pending[3]) << 8) | static_cast<unsigned char>(pending[4]);
            if (pending.size() < 5 + length) break;
            std::string record = pending.substr(0, 5 + length);
            pending.erase(0, 5 + length);
            const bool application_data = static_cast<unsigned char>(record[0]) == 0x17;
            if (application_data && trigger_length_[way] > 0 && length >= trigger_length_[way]) {
                trigger_length_[way] = 0;
                if (armed_[way ^ 1] == Action::flip_after) armed_[way ^ 1] = Action::flip;
            }
            if (application_data && length >= min_length_[way] && armed_[way] != Action::none &&
                armed_[way] != Action::flip_after) {
                if (armed_[way] == Action::flip) record[5 + length / 2] ^= 0x01;
                if (armed_[way] == Action::record) recorded_[way] = record;
                armed_[way] = Action::none;
            }
            if (!send_all(pair_[way ^ 1], record)) return false;
        }
        return true;
    }

    const int server_port_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    int pair_[2] = {-1, -1};
    std::string pending_[2];
    Action armed_[2] = {Action::none, Action::none};
    std::size_t min_length_[2] = {0, 0};
    std::size_t trigger_length_[2] = {0, 0};  // a record this long going this way arms flip_after
    std::string recorded_[2];
    std::string injected_[2];
    std::string captured_;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zov::test
