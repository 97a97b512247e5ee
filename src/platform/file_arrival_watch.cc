#include "platform/file_arrival_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace zov::platform {

FileArrivalWatch::FileArrivalWatch(const std::string& dir, const std::string& name, std::function<void()> arrived)
    : name_(name), arrived_(std::move(arrived)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    if (::inotify_add_watch(inotify_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        ::close(inotify_);
        inotify_ = -1;
        return;
    }
    thread_ = std::thread([this] { watch(); });
}

FileArrivalWatch::~FileArrivalWatch() {
    if (thread_.joinable()) {
        const char stop = 1;
        while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : {inotify_, stop_[0], stop_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void FileArrivalWatch::watch() {
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd waits[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        bool arrived = false;
        for (ssize_t got; (got = ::read(inotify_, events, sizeof events)) > 0;) {
            arrived = names_arrival(events, got) || arrived;
        }
        if (arrived) arrived_();
    }
}

// Whether the events read (`length` bytes) tell of the watched name; an
// overflow of the event queue may have lost one, so it counts as one.
bool FileArrivalWatch::names_arrival(const char* events, long length) const {
    for (const char* at = events; at < events + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_Q_OVERFLOW) != 0) return true;
        if (event->len > 0 && name_ == event->name) return true;
        at += sizeof(inotify_event) + event->len;
    }
    return false;
}

}  // namespace zov::platform
