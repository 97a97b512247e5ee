#include "nodelink/peer_auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/run_state.h"
#include "net/client_socket.h"
#include "platform/clock.h"
#include "text/text_utils.h"

namespace zov {

namespace {

constexpr std::size_t challenge_size = 32;
constexpr std::size_t longest_line = 512;  // every handshake line is far shorter
constexpr std::size_t longest_key_file = 4096;
const std::string greeting = "zovauth ";
const std::string client_label = "client";
const std::string server_label = "server";

using Clock = std::chrono::steady_clock;

// Exactly `size` bytes as 2 * size lower-case hex digits, or false.
bool from_hex(const std::string& text, std::size_t size, std::string& bytes) {
    return text.size() == size * 2 && bytes_of_hex(text, bytes);
}

bool random_challenge(std::string& challenge) {
    unsigned char bytes[challenge_size];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    challenge.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return true;
}

// Compares two answers without letting the time taken tell how much matched.
// An empty expected answer (HMAC failed) never matches.
bool same_answer(const std::string& got, const std::string& expected) {
    return !expected.empty() && got.size() == expected.size() &&
           CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0;
}

// One end of the exchange: whole sends, and receives that give up at the
// deadline.
class Transport {
public:
    enum { closed = 0, failed = -1, timed_out = -2 };
    virtual ~Transport() = default;
    virtual bool send(const std::string& text) = 0;
    // Appends what arrives to `into`: the number of bytes, or one of the
    // values above.
    virtual int receive(std::string& into) = 0;
};

class SocketTransport : public Transport {
public:
    SocketTransport(int socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

    bool send(const std::string& text) override {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    int receive(std::string& into) override {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return timed_out;
            pollfd waiting = {socket_, POLLIN, 0};
            const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return failed;
            if (ready == 0) return timed_out;
            char chunk[longest_line];
            const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed;
            into.append(chunk, static_cast<std::size_t>(n));
            return static_cast<int>(n);
        }
    }

private:
    int socket_;
    Clock::time_point deadline_;
};

// A ClientSocket's read waits without limit; the watchdog closes the socket
// at the deadline, which ends the read.
class ClientSocketTransport : public Transport {
public:
    ClientSocketTransport(ClientSocket& socket, int timeout_ms)
        : socket_(socket), watchdog_([this, timeout_ms] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!woken_.wait_for(lock, platform::limit(std::chrono::milliseconds(timeout_ms)),
                                   [this] { return finished_; })) {
                  expired_ = true;
                  socket_.close();
              }
          }) {}

    ~ClientSocketTransport() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        woken_.notify_all();
        watchdog_.join();
    }
    ClientSocketTransport(const ClientSocketTransport&) = delete;
    ClientSocketTransport& operator=(const ClientSocketTransport&) = delete;

    bool send(const std::string& text) override {
        return socket_.write(text) == static_cast<int>(text.size());
    }

    int receive(std::string& into) override {
        std::string chunk;
        const int n = socket_.read(chunk);
        if (expired()) return timed_out;
        if (n <= 0) return n < 0 ? failed : closed;
        into += chunk;
        return n;
    }

private:
    bool expired() {
        std::lock_guard<std::mutex> lock(mutex_);
        return expired_;
    }

    ClientSocket& socket_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool finished_ = false;
    bool expired_ = false;
    std::thread watchdog_;  // last: starts once the members above exist
};

// The next line from `transport` (without its line feed and a carriage
// return before it); bytes after it stay in `buffered`. "" or why not.
std::string read_line(Transport& transport, std::string& buffered, std::string& line) {
    for (;;) {
        const std::size_t feed = buffered.find('\n');
        if (feed != std::string::npos) {
            line = buffered.substr(0, feed);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            buffered.erase(0, feed + 1);
            return "";
        }
        if (buffered.size() > longest_line) return "malformed answer";
        const int n = transport.receive(buffered);
        if (n == Transport::timed_out) return "no answer in time";
        if (n == Transport::closed) return "connection closed during the handshake";
        if (n < 0) return "receive failed during the handshake";
    }
}

std::string run_server_side(Transport& transport, const std::string& key, std::string& leftover) {
    if (key.size() < node_key_min_size) return "no node key";
    std::string challenge;
    if (!random_challenge(challenge)) return "no random challenge";
    if (!transport.send(greeting + hex_text(reinterpret_cast<const unsigned char*>(challenge.data()),
                                          challenge.size()) + "\n")) {
        return "send failed during the handshake";
    }
    std::string buffered;
    std::string line;
    if (std::string error = read_line(transport, buffered, line); !error.empty()) return error;
    const std::size_t blank = line.find(' ');
    std::string client_challenge;
    if (blank == std::string::npos || !from_hex(line.substr(blank + 1), challenge_size, client_challenge)) {
        return "malformed answer";
    }
    if (!same_answer(line.substr(0, blank), auth_answer(key, challenge, client_label))) return "wrong answer";
    if (!transport.send(auth_answer(key, client_challenge, server_label) + "\n")) {
        return "send failed during the handshake";
    }
    leftover = buffered;
    return "";
}

// What the client saw when a read of the exchange failed, before (`answered`
// false) or after it sent its answer: the server does not say why it cut a
// connection, so the client tells what happened, not what the server meant.
std::string client_view(const std::string& error, bool answered) {
    if (error == "no answer in time") return answered ? "no answer from the server in time" : "no challenge in time";
    if (error == "connection closed during the handshake") {
        return answered ? "connection closed after our answer" : "connection closed before a challenge came";
    }
    return error;
}

std::string run_client_side(Transport& transport, const std::string& key, std::string& leftover) {
    if (key.size() < node_key_min_size) return "no node key";
    std::string buffered;
    std::string line;
    if (std::string error = read_line(transport, buffered, line); !error.empty()) return client_view(error, false);
    std::string challenge;
    if (line.compare(0, greeting.size(), greeting) != 0 ||
        !from_hex(line.substr(greeting.size()), challenge_size, challenge)) {
        return "malformed challenge";
    }
    std::string own_challenge;
    if (!random_challenge(own_challenge)) return "no random challenge";
    if (!transport.send(auth_answer(key, challenge, client_label) + " " +
                        hex_text(reinterpret_cast<const unsigned char*>(own_challenge.data()),
                               own_challenge.size()) + "\n")) {
        return "send failed during the handshake";
    }
    if (std::string error = read_line(transport, buffered, line); !error.empty()) return client_view(error, true);
    if (!same_answer(line, auth_answer(key, own_challenge, server_label))) return "the server's answer is wrong";
    leftover = buffered;
    return "";
}

}  // namespace

std::string node_key_path() { return program_dir + "zov.key"; }

bool read_node_key(const std::string& path, std::string& key, std::string& error) {
    key.clear();
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "no node key: " + path;
        return false;
    }
    struct stat status = {};
    std::string content;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "node key is not a plain file: " + path;
    } else if ((status.st_mode & 077) != 0) {
        error = "node key readable by group or others, not used: " + path;
    } else {
        char chunk[512];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "no node key: " + path;
                break;
            }
            if (n == 0) break;
            content.append(chunk, static_cast<std::size_t>(n));
            if (content.size() > longest_key_file) {
                error = "node key file too long: " + path;
                break;
            }
        }
        OPENSSL_cleanse(chunk, sizeof chunk);
    }
    ::close(fd);
    if (error.empty()) {
        key = content.substr(0, content.find('\n'));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r')) key.pop_back();
        if (key.size() < node_key_min_size) {
            error = "node key too short: " + path;
            OPENSSL_cleanse(key.data(), key.size());
            key.clear();
        }
    }
    OPENSSL_cleanse(content.data(), content.size());
    return error.empty();
}

std::string auth_answer(const std::string& key, const std::string& challenge, const std::string& label) {
    const std::string message = challenge + label;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length) == nullptr) {
        return "";
    }
    return hex_text(digest, length);
}

std::string server_handshake(int socket, const std::string& key, int timeout_ms, std::string& leftover) {
    leftover.clear();
    SocketTransport transport(socket, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          platform::limit(std::chrono::milliseconds(timeout_ms))));
    return run_server_side(transport, key, leftover);
}

std::string client_handshake(ClientSocket& socket, const std::string& key, int timeout_ms,
                             std::string& leftover) {
    leftover.clear();
    ClientSocketTransport transport(socket, timeout_ms);
    return run_client_side(transport, key, leftover);
}

}  // namespace zov
