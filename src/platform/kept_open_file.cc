#include "platform/kept_open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/safe_file.h"

namespace zov::platform {

std::string KeptOpenFile::append(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0 && (path != path_ || !still_named())) close_locked();
    if (fd_ < 0) {
        if (std::string error = open(path); !error.empty()) return error;
    }
    std::string error = write_all(fd_, text);
    if (!error.empty()) close_locked();
    return error;
}

void KeptOpenFile::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    close_locked();
}

// Whether the path still names the file that is open. A regular-only
// writer looks at the name itself, so that a link put in the file's place
// is opened (and refused) instead of followed.
bool KeptOpenFile::still_named() const {
    struct stat named = {};
    const int looked = opening_ == Opening::regular_only ? ::lstat(path_.c_str(), &named)
                                                         : ::stat(path_.c_str(), &named);
    return looked == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

std::string KeptOpenFile::open(const std::string& path) {
    std::string error;
    int fd = -1;
    if (opening_ == Opening::regular_only) {
        fd = open_regular_for_appending(path, mode_, error);
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode_);
        if (fd < 0) error = std::strerror(errno);
    }
    if (fd < 0) return error;
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return error;
    }
    fd_ = fd;
    path_ = path;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    return "";
}

void KeptOpenFile::close_locked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace zov::platform
