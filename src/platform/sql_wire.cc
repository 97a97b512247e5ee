#include "platform/sql_wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zov::platform {

namespace {

// Larger blocks are taken for a damaged stream.
constexpr std::size_t largest_block = 1u << 20;

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_byte(int fd, char& c) {
    for (;;) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

bool address_of(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

bool send_block(int fd, const std::string& tag, const std::string& payload) {
    const std::string head = tag + " " + std::to_string(payload.size()) + "\n";
    return write_all(fd, head.data(), head.size()) && write_all(fd, payload.data(), payload.size());
}

bool read_block(int fd, std::string& tag, std::string& payload) {
    std::string head;
    char c = 0;
    while (read_byte(fd, c) && c != '\n') {
        head += c;
        if (head.size() > 64) return false;
    }
    if (c != '\n') return false;
    const std::size_t blank = head.find(' ');
    if (blank == std::string::npos) return false;
    tag = head.substr(0, blank);
    char* end = nullptr;
    const unsigned long long size = std::strtoull(head.c_str() + blank + 1, &end, 10);
    if (*end != '\0' || size > largest_block) return false;
    payload.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, payload.data() + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int connect_local(const std::string& path) {
    sockaddr_un address{};
    if (!address_of(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listen_local(const std::string& path) {
    sockaddr_un address{};
    if (!address_of(path, address)) return -1;
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace zov::platform
