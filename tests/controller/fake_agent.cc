#include "controller/fake_agent.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "controller/password_digest.h"
#include "support/test_support.h"

namespace zov::test {

namespace {

void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// One receive is one line of the client: it sends each request whole and
// waits for the reply.
bool receive(int fd, std::string& text) {
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    text.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

void write_password_file(const std::string& agent_dir, const std::string& content) {
    std::filesystem::create_directories(agent_dir + "/bin");
    write_file(agent_dir + "/bin/kelpa.cfg", content);
}

FakeAgent::FakeAgent(const std::string& dir) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 5);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    write_file(dir + "/services", "kelpd  " + std::to_string(port_) + "/tcp\n");
    setenv("ZOV_SERVICES_FILE", (dir + "/services").c_str(), 1);
}

FakeAgent::~FakeAgent() {
    kill();
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    unsetenv("ZOV_SERVICES_FILE");
}

void FakeAgent::start() { thread_ = std::thread([this] { serve(); }); }

void FakeAgent::kill() {
    stopping_ = true;
    const int client = client_fd_.exchange(-1);
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
}

std::vector<std::string> FakeAgent::logins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
}

std::vector<std::string> FakeAgent::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeAgent::serve() {
    while (!stopping_) {
        pollfd waiting = {listen_fd_, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        if (stopping_) {
            ::close(fd);
            break;
        }
        ++connections_;
        client_fd_ = fd;
        serve_connection(fd);
        client_fd_ = -1;
        ::close(fd);
    }
}

void FakeAgent::serve_connection(int fd) {
    send_all(fd, !greeting.empty() ? greeting
                                   : "GENERAL: " + std::to_string(authorised_level) + " " +
                                         std::to_string(challenge) + "<EoM>");
    std::string line;
    if (!receive(fd, line)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        logins_.push_back(line);
    }
    const bool valid =
        (line == "1 NOPWD" && authorised_level >= 1) ||
        (authorised_level >= 2 &&
         line == "2 " + password_digest(password, static_cast<std::uint32_t>(challenge)));
    send_all(fd, valid ? "Validation successful<EoM>" : "Validation failed: bad proof<EoM>");
    if (!valid) return;
    while (!stopping_ && receive(fd, line)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(line);
        }
        AgentReply reply = on_request ? on_request(line) : AgentReply{"<EoM>"};
        if (reply.hang_up) return;
        if (reply.piece == 0) {
            send_all(fd, reply.text);
            continue;
        }
        for (std::size_t at = 0; at < reply.text.size(); at += reply.piece) {
            send_all(fd, reply.text.substr(at, reply.piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace zov::test
