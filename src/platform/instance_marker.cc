#include "platform/instance_marker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zov::platform {

InstanceMarker::~InstanceMarker() { release(); }

InstanceMarker::Result InstanceMarker::acquire(const std::string& path, const std::string& content) {
    release();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Result::failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? Result::held_elsewhere : Result::failed;
    }
    if (ftruncate(fd, 0) != 0 ||
        write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        close(fd);
        return Result::failed;
    }
    fd_ = fd;
    return Result::acquired;
}

void InstanceMarker::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace zov::platform
