#include "e2e/stand_in_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nodelink/frame.h"
#include "nodelink/peer_auth.h"
#include "support/test_support.h"

namespace zov::test {

StandInServer::StandInServer(int port, std::string key) : key_(std::move(key)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listener_, 5) != 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

StandInServer::~StandInServer() {
    drop();
    if (listener_ >= 0) ::close(listener_);
}

bool StandInServer::accept(std::chrono::milliseconds limit) {
    drop();
    pollfd waiting = {listener_, POLLIN, 0};
    if (listener_ < 0 || poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    tls_ = std::make_unique<TlsChannel>(client_, TlsChannel::Role::server);
    if (!tls_->handshake(node_link_psk(key_), node_link_identity, limit).empty()) {
        drop();
        return false;
    }
    buffer_ = FrameLineBuffer();
    return true;
}

bool StandInServer::send(const std::string& body) {
    if (client_ < 0) return false;
    std::string frame = body;
    sign(frame);
    return tls_->write(frame) == static_cast<int>(frame.size());
}

bool StandInServer::read_some(int wait_ms) {
    pollfd waiting = {client_, POLLIN, 0};
    if (!tls_->pending() && poll(&waiting, 1, wait_ms) <= 0) return true;
    const int n = tls_->read(buffer_.free_space(), static_cast<int>(buffer_.free_size()));
    if (n <= 0) return false;
    buffer_.commit(static_cast<std::size_t>(n));
    return true;
}

bool StandInServer::wait_for(const std::string& text, std::string& body, std::chrono::milliseconds limit) {
    bool found = false;
    bool open = client_ >= 0;
    eventually(
        [&] {
            std::string line;
            while (!found && buffer_.take_line(line)) {
                // The server's own check, without its log line and its pause.
                if (!is_valid_frame(line)) {
                    ++damaged_;
                    continue;
                }
                line.erase(0, line.find(' ') + 1);
                if (line.find(text) != std::string::npos) {
                    body = line;
                    found = true;
                }
            }
            if (found || !open) return true;
            open = read_some(20);
            return false;
        },
        limit);
    return found;
}

void StandInServer::drop() {
    tls_.reset();
    if (client_ >= 0) ::close(client_);
    client_ = -1;
}

}  // namespace zov::test
