// The kernel's side of the Linux hosts of the SAN while `sansim serve` runs:
// a thread that carries out the rescans and device removals the hosts ask
// for by writing into their sysfs trees (linux_host.h). It wakes on a write
// there (inotify) and looks again every fifth of a second besides, so that
// no request is missed while its watches are being renewed; at each look
// it unmounts the images' home once no loop device is on it any more
// (image_home.h).
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "state_store.h"

namespace zov::sim {

class LinuxHostWatch {
public:
    explicit LinuxHostWatch(const SanDir& dir);
    ~LinuxHostWatch();  // stops the thread
    LinuxHostWatch(const LinuxHostWatch&) = delete;
    LinuxHostWatch& operator=(const LinuxHostWatch&) = delete;

    void start();

private:
    void run();
    void watch_trees();
    void serve_requests();
    void settle_home();

    const SanDir& dir_;
    const std::string images_;  // the images' directory
    std::atomic<bool> stopping_{false};
    int inotify_ = -1;
    std::thread thread_;
};

}  // namespace zov::sim
