// The single-instance marker: a file that a running service holds for the
// whole run. On Linux a file can be deleted while another process has it
// open, so the hold is an exclusive advisory lock on the file; the lock goes
// with the process, so a crashed run never blocks the next one.
#pragma once

#include <string>

namespace zov::platform {

class InstanceMarker {
public:
    enum class Result { acquired, held_elsewhere, failed };

    InstanceMarker() = default;
    ~InstanceMarker();  // releases the marker (the file stays)
    InstanceMarker(const InstanceMarker&) = delete;
    InstanceMarker& operator=(const InstanceMarker&) = delete;

    // Takes the marker at `path` and writes `content` into it.
    Result acquire(const std::string& path, const std::string& content);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace zov::platform
