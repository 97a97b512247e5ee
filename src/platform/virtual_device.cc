#include "platform/virtual_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/settings.h"

namespace zov::platform {

namespace {

// Every frame starts with this header. A command: {code, 0, size} and, for a
// write, `size` bytes. A completion: {frame_completion, code, transferred}
// and, for a read, `transferred` bytes. An abort: {frame_abort, 0, 0}.
struct FrameHeader {
    std::uint32_t kind;
    std::uint32_t code;
    std::uint64_t size;
};

constexpr std::uint32_t frame_completion = 0x434F4D50;
constexpr std::uint32_t frame_abort = 0x41424F52;
// A larger transfer in one command is taken for a damaged stream.
constexpr std::uint64_t largest_transfer = 64u << 20;

bool write_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// 1: all read; 0: the peer closed before the first byte; -1: error or cut short.
int read_all(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, at + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && done == 0) return 0;
        if (n <= 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    return 1;
}

bool socket_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

std::string endpoint_path(const std::string& name) { return virtual_device_dir() + "/" + name; }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string virtual_device_dir() {
    const char* value = std::getenv("ZOV_VD_DIR");
    return value != nullptr && *value != '\0' ? value : "/tmp";
}

// --- the serving side ---

VirtualDeviceSet::~VirtualDeviceSet() { close(); }

std::uint32_t VirtualDeviceSet::create(const std::string& name) {
    close();
    if (name.empty() || name.find('/') != std::string::npos) return vd_e_failed;
    name_ = name;
    socket_path_ = endpoint_path(name);
    // The lock says which process serves the name; a socket left behind by
    // one that died is replaced. The directory may be shared with other
    // users: a link planted in the lock's place is not followed.
    lock_fd_ = ::open((socket_path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return vd_e_failed;
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        close_fd(lock_fd_);
        return vd_e_exists;
    }
    sockaddr_un address{};
    if (!socket_address(socket_path_, address)) return vd_e_failed;
    ::unlink(socket_path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
        close_fd(listener_);
        return vd_e_failed;
    }
    return vd_ok;
}

std::uint32_t VirtualDeviceSet::get_configuration(int milliseconds) {
    if (listener_ < 0) return vd_e_failed;
    if (device_ >= 0) return vd_ok;
    pollfd wait{listener_, POLLIN, 0};
    const int scaled = static_cast<int>(milliseconds * time_scale());
    const int ready = ::poll(&wait, 1, scaled < 1 ? 1 : scaled);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return vd_e_timeout;
    if (ready < 0) return vd_e_failed;
    device_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return device_ >= 0 ? vd_ok : vd_e_failed;
}

std::uint32_t VirtualDeviceSet::open_device(const std::string& name) {
    return name == name_ && device_ >= 0 ? vd_ok : vd_e_not_open;
}

std::uint32_t VirtualDeviceSet::get_command(VdCommand& command) {
    if (aborted_) return vd_e_abort;
    if (device_ < 0) return vd_e_not_open;
    FrameHeader header{};
    const int got = read_all(device_, &header, sizeof header);
    if (got == 0) return vd_e_close;
    if (got < 0 || header.size > largest_transfer) return vd_e_protocol;
    command.code = header.kind;
    command.size = header.size;
    command.data.assign(header.size, '\0');
    if (header.kind == vdc_write && header.size > 0 && read_all(device_, command.data.data(), header.size) != 1) {
        return vd_e_protocol;
    }
    return vd_ok;
}

std::uint32_t VirtualDeviceSet::complete_command(const VdCommand& command, std::uint32_t code,
                                                 std::uint64_t transferred, std::uint64_t /*position*/) {
    if (device_ < 0) return vd_e_not_open;
    const bool with_data = command.code == vdc_read;
    if (with_data && transferred > command.data.size()) transferred = command.data.size();
    const FrameHeader header{frame_completion, code, transferred};
    if (!write_all(device_, &header, sizeof header)) return vd_e_abort;
    if (with_data && transferred > 0 && !write_all(device_, command.data.data(), transferred)) return vd_e_abort;
    return vd_ok;
}

void VirtualDeviceSet::signal_abort() {
    aborted_ = true;
    if (device_ >= 0) {
        const FrameHeader header{frame_abort, 0, 0};
        write_all(device_, &header, sizeof header);
        ::shutdown(device_, SHUT_RDWR);
    }
}

void VirtualDeviceSet::close() {
    close_fd(device_);
    if (listener_ >= 0) {
        close_fd(listener_);
        ::unlink(socket_path_.c_str());
    }
    close_fd(lock_fd_);
    aborted_ = false;
}

// --- the database side ---

VirtualDeviceClient::~VirtualDeviceClient() { close(); }

std::uint32_t VirtualDeviceClient::open(const std::string& name) {
    close();
    sockaddr_un address{};
    if (name.empty() || name.find('/') != std::string::npos || !socket_address(endpoint_path(name), address)) {
        return vd_e_not_open;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_fd(fd_);
        return vd_e_not_open;
    }
    return vd_ok;
}

std::uint32_t VirtualDeviceClient::send(const VdCommand& command, VdCompletion& completion) {
    completion = {};
    if (fd_ < 0) return vd_e_not_open;
    const std::uint64_t payload = command.code == vdc_write ? command.data.size() : 0;
    const FrameHeader header{command.code, 0, command.code == vdc_write ? payload : command.size};
    if (!write_all(fd_, &header, sizeof header)) return vd_e_abort;
    if (payload > 0 && !write_all(fd_, command.data.data(), payload)) return vd_e_abort;
    FrameHeader answer{};
    const int got = read_all(fd_, &answer, sizeof answer);
    if (got == 0) return vd_e_close;
    if (got < 0 || answer.kind == frame_abort) return vd_e_abort;
    if (answer.kind != frame_completion || answer.size > largest_transfer) return vd_e_protocol;
    completion.code = answer.code;
    completion.transferred = answer.size;
    if (command.code == vdc_read && answer.size > 0) {
        completion.data.assign(answer.size, '\0');
        if (read_all(fd_, completion.data.data(), answer.size) != 1) return vd_e_protocol;
    }
    return vd_ok;
}

void VirtualDeviceClient::close() { close_fd(fd_); }

}  // namespace zov::platform
