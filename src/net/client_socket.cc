#include "net/client_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/name_resolution.h"
#include "platform/services_db.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// Longest wait for one connect attempt (scaled like every wait): an address
// that never answers must not hold the caller past its own retry schedule.
constexpr int attempt_limit_ms = 10000;

bool attempt_connect(int fd, const sockaddr_in& address) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result < 0 && errno == EINPROGRESS) {
        pollfd waiting = {fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&waiting, 1, platform::limit_ms(attempt_limit_ms));
        } while (ready < 0 && errno == EINTR);
        int failure = 0;
        socklen_t length = sizeof failure;
        if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 &&
            failure == 0) {
            result = 0;
        }
    }
    if (result != 0) return false;
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

ClientSocket::ClientSocket(const std::string& host, const std::string& service, bool& connected,
                           bool trace, int timeout) {
    connected = false;
    connect_by_service(host, service, connected, trace, timeout);
}

ClientSocket::~ClientSocket() {
    close();
    release_closed();
}

void ClientSocket::connect_by_service(const std::string& host, const std::string& service,
                                      bool& connected, bool trace, int timeout) {
    connected = false;
    close();
    release_closed();
    const int port = platform::lookup_service_port(service, "tcp");
    if (port < 0) return;
    port_ = htons(static_cast<std::uint16_t>(port));
    int error = 0;
    const std::vector<in_addr> addresses = platform::resolve_host(host, error);
    if (addresses.empty()) {
        if (trace) {
            std::printf("Client gethostbyname() failure:%d\n", error);
            if (error == platform::host_not_found_error) std::printf("WSA error: Host Not Found\n");
            std::fflush(stdout);
        }
        return;
    }
    for (const in_addr& address : addresses) {
        if (connect_to(address, port, trace, timeout)) {
            connected = true;
            return;
        }
    }
}

bool ClientSocket::connect_to(const in_addr& address, int port, bool trace, int timeout) {
    for (;;) {
        close();
        release_closed();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            std::printf("Socket() failure\n");
            std::fflush(stdout);
            return false;
        }
        socket_ = fd;
        address_ = {};
        address_.sin_family = AF_INET;
        address_.sin_port = htons(static_cast<std::uint16_t>(port));
        address_.sin_addr = address;
        if (attempt_connect(fd, address_)) return true;
        if (trace && timeout > 0) {
            std::printf("agent connect timeout %d\n", timeout);
            std::fflush(stdout);
        }
        timeout -= 2;
        if (timeout <= 0) {
            close();
            release_closed();
            return false;
        }
        sleep_seconds(2);
    }
}

std::string ClientSocket::start_tls(const std::string& psk, const std::string& identity, int timeout_ms) {
    const int fd = socket_;
    if (fd < 0) return "not connected";
    auto channel = std::make_unique<TlsChannel>(fd, TlsChannel::Role::client);
    const std::string error = channel->handshake(
        psk, identity,
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::limit(std::chrono::milliseconds(timeout_ms))));
    tls_ = std::move(channel);
    if (!error.empty()) close();
    return error;
}

TlsChannel::Ending ClientSocket::tls_ending() const {
    return tls_ != nullptr ? tls_->ending() : TlsChannel::Ending::none;
}

std::string ClientSocket::tls_reason() const { return tls_ != nullptr ? tls_->reason() : ""; }

std::string ClientSocket::peer_address() const {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address_.sin_addr, text, sizeof text);
    return text;
}

int ClientSocket::write(const std::string& text) {
    const int fd = socket_;
    if (fd < 0) return -1;
    if (tls_ != nullptr) return tls_->write(text);
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<int>(text.size());
}

int ClientSocket::read(std::string& out) {
    out.clear();
    const int fd = socket_;
    if (fd < 0) return -1;
    if (tls_ != nullptr) {
        const int n = tls_->read(buffer_.data(), static_cast<int>(buffer_size));
        if (n > 0) out.append(buffer_.data(), static_cast<std::size_t>(n));
        return n;
    }
    ssize_t n;
    do {
        n = ::recv(fd, buffer_.data(), buffer_size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    buffer_[static_cast<std::size_t>(n)] = '\0';
    out.append(buffer_.data(), static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

void ClientSocket::close() {
    const int fd = socket_.exchange(-1);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(closed_mutex_);
    closed_.push_back(fd);
}

void ClientSocket::release_closed() {
    std::lock_guard<std::mutex> lock(closed_mutex_);
    tls_.reset();
    for (int fd : closed_) ::close(fd);
    closed_.clear();
}

}  // namespace zov
