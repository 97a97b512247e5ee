#include "nodelink/connection_registry.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zov {

Connection::Connection(ConnectionRegistry& registry, int socket, int number)
    : registry_(&registry), socket_(socket), number_(number) {
    registry.add(this);
}

Connection::~Connection() {
    if (registry_ != nullptr) registry_->remove(this);
    tls_.reset();
    if (socket_ >= 0) ::close(socket_);
}

std::string Connection::start_tls(const std::string& psk, const std::string& identity,
                                  std::chrono::milliseconds limit) {
    auto channel = std::make_unique<TlsChannel>(socket_, TlsChannel::Role::server);
    const std::string error = channel->handshake(psk, identity, limit);
    tls_ = std::move(channel);
    return error;
}

TlsChannel::Ending Connection::tls_ending() const {
    return tls_ != nullptr ? tls_->ending() : TlsChannel::Ending::none;
}

std::string Connection::tls_reason() const { return tls_ != nullptr ? tls_->reason() : ""; }

int Connection::send_text(const std::string& text) {
    if (tls_ != nullptr) return tls_->write(text);
    ssize_t n;
    do {
        n = ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int Connection::receive(char* buffer, int size) {
    if (size <= 0) return -1;
    if (tls_ != nullptr) return tls_->read(buffer, size);
    ssize_t n;
    do {
        n = ::recv(socket_, buffer, static_cast<std::size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

void Connection::shut_down() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

std::string Connection::name() const {
    std::lock_guard<std::mutex> lock(name_mutex_);
    return name_;
}

void Connection::set_name(const std::string& name) {
    std::lock_guard<std::mutex> lock(name_mutex_);
    name_ = name;
}

ConnectionRegistry::~ConnectionRegistry() {
    for (;;) {
        Connection* first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first = head_;
        }
        if (first == nullptr) break;
        delete first;  // unlinks itself
    }
}

void ConnectionRegistry::add(Connection* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connection->registry_ = this;
    connection->next_ = nullptr;
    Connection** end = &head_;
    while (*end != nullptr) end = &(*end)->next_;
    *end = connection;
}

void ConnectionRegistry::remove(Connection* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Connection** link = &head_; *link != nullptr; link = &(*link)->next_) {
        if (*link == connection) {
            *link = connection->next_;
            connection->next_ = nullptr;
            return;
        }
    }
}

void ConnectionRegistry::for_each(const std::function<void(Connection&)>& visit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Connection* c = head_; c != nullptr; c = c->next_) visit(*c);
}

int ConnectionRegistry::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (Connection* c = head_; c != nullptr; c = c->next_) ++count;
    return count;
}

}  // namespace zov
