#include "platform/instance_marker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zov::platform {

InstanceMarker::~InstanceMarker() { release(); }

InstanceMarker::Result InstanceMarker::acquire(const std::string& path, const std::string& content) {
    release();
    // The owner's only: anyone who can open the file can take its lock, and
    // so keep the service from starting. An older marker is made so too.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::failed;
    if (fchmod(fd, 0600) != 0) {
        // Another owner's file: it stays as it is, the lock still decides.
    }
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
