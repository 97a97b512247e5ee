#include "platform/directory_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/clock.h"

namespace zov::platform {

namespace {

constexpr unsigned changes = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

DirectoryWatch::DirectoryWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), changes) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

DirectoryWatch::~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);
}

std::chrono::milliseconds DirectoryWatch::wait(std::chrono::milliseconds most) {
    const std::chrono::milliseconds waited = wait_readable(fd_, most);
    // The events only say that something changed; the caller looks itself.
    char events[4096];
    while (fd_ >= 0 && ::read(fd_, events, sizeof events) > 0) {
    }
    return waited;
}

}  // namespace zov::platform
