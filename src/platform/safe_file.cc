#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zov::platform {

namespace {

// O_NOFOLLOW refuses a final symbolic link with ELOOP (a link in the middle
// of the path, such as a linked installation directory, is still followed).
std::string open_error(int error) {
    if (error == ENOENT) return file_missing;
    if (error == ELOOP) return file_is_link;
    // A directory, or a FIFO or socket with no reader, opened for writing.
    if (error == EISDIR || error == ENXIO || error == ENODEV) return file_not_regular;
    return std::strerror(error);
}

// Opens without blocking, checks that a regular file was opened, and makes
// the descriptor blocking again. -1 with `error` when refused.
int open_regular(const std::string& path, int flags, unsigned mode, std::string& error) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        error = open_error(errno);
        return -1;
    }
    struct stat state = {};
    if (fstat(fd, &state) != 0 || !S_ISREG(state.st_mode)) {
        ::close(fd);
        error = file_not_regular;
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    error.clear();
    return fd;
}

}  // namespace

std::string read_regular_file(const std::string& path, std::size_t limit, std::string& content) {
    content.clear();
    std::string error;
    const int fd = open_regular(path, O_RDONLY, 0, error);
    if (fd < 0) return error;
    char buffer[4096];
    while (content.size() < limit) {
        const std::size_t wanted = std::min(sizeof buffer, limit - content.size());
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = std::strerror(errno);
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

int open_regular_for_writing(const std::string& path, unsigned mode, std::string& error) {
    // Not O_TRUNC: a file must be known to be regular before it is emptied.
    const int fd = open_regular(path, O_WRONLY | O_CREAT, mode, error);
    if (fd < 0) return -1;
    if (ftruncate(fd, 0) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? std::strerror(errno) : "short write";
        written += static_cast<std::size_t>(n);
    }
    return "";
}

namespace {

// Writes all of `text` to `fd` and closes it; "" or the error text.
std::string write_all_and_close(int fd, const std::string& text) {
    std::string error = write_all(fd, text);
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    return error;
}

}  // namespace

std::string write_regular_file(const std::string& path, const std::string& text, unsigned mode) {
    std::string error;
    const int fd = open_regular_for_writing(path, mode, error);
    if (fd < 0) return error;
    return write_all_and_close(fd, text);
}

int open_regular_for_appending(const std::string& path, unsigned mode, std::string& error) {
    return open_regular(path, O_WRONLY | O_CREAT | O_APPEND, mode, error);
}

std::string append_regular_file(const std::string& path, const std::string& text, unsigned mode) {
    std::string error;
    const int fd = open_regular_for_appending(path, mode, error);
    if (fd < 0) return error;
    return write_all_and_close(fd, text);
}

}  // namespace zov::platform
