// A watch for a file that other programs hand in by writing it into a
// directory (or moving it there): a thread of the watch's own calls a
// function each time it arrives, so that a loop that looks for the file on
// its passes can end a pass's wait at once instead of at its end. Where the
// system cannot watch the directory (inotify missing or exhausted) the
// function is never called and the loop's own looks remain.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace zov::platform {

class FileArrivalWatch {
public:
    // Watches `dir` for the file `name` closed after writing or moved in,
    // and calls `arrived` (on the watch's thread) for each such arrival.
    FileArrivalWatch(const std::string& dir, const std::string& name, std::function<void()> arrived);
    // Stops the thread and waits for it.
    ~FileArrivalWatch();
    FileArrivalWatch(const FileArrivalWatch&) = delete;
    FileArrivalWatch& operator=(const FileArrivalWatch&) = delete;

    // Whether the directory is being watched.
    bool watching() const { return thread_.joinable(); }

private:
    void watch();
    bool names_arrival(const char* events, long length) const;

    const std::string name_;
    const std::function<void()> arrived_;
    int inotify_ = -1;
    int stop_[2] = {-1, -1};  // a pipe: a byte written ends the thread
    std::thread thread_;
};

}  // namespace zov::platform
