// A watch on a directory for files that come, go or are written: a wait for
// a handshake file (a marker deleted, a report or a reply written) wakes as
// soon as the directory changes instead of at its next look. Without
// inotify a wait lasts its whole length, as the looks did before.
#pragma once

#include <chrono>
#include <string>

namespace zov::platform {

class DirectoryWatch {
public:
    // Watches `dir` from now on: made before the first look, so that no
    // change between the look and the wait is missed.
    explicit DirectoryWatch(const std::string& dir);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Waits until the directory changed or `most` of system time passed
    // (the clock's wait_readable) and returns the system time waited. Any
    // file's change ends it, so the caller looks again for its own and keeps
    // its limit by the time waited (WaitLimit). One thread.
    std::chrono::milliseconds wait(std::chrono::milliseconds most);

private:
    int fd_;
};

}  // namespace zov::platform
