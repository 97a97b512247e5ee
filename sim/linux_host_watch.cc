#include "linux_host_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "image_home.h"
#include "image_store.h"
#include "linux_host.h"

namespace zov::sim {

namespace fs = std::filesystem;

namespace {

constexpr int look_again_ms = 200;
constexpr std::uint32_t written = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO;

}  // namespace

LinuxHostWatch::LinuxHostWatch(const SanDir& dir) : dir_(dir), images_(ImageStore(dir.dir()).dir()) {}

LinuxHostWatch::~LinuxHostWatch() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (inotify_ >= 0) ::close(inotify_);
}

void LinuxHostWatch::start() {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The thread takes no signals: a stop request reaches the agent's thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void LinuxHostWatch::run() {
    char events[4096];
    while (!stopping_) {
        watch_trees();
        pollfd wake = {inotify_, POLLIN, 0};
        if (inotify_ >= 0 && ::poll(&wake, 1, look_again_ms) > 0) {
            while (::read(inotify_, events, sizeof events) > 0) {
            }
        } else if (inotify_ < 0) {
            ::usleep(look_again_ms * 1000);
        }
        if (linux_requests_waiting(dir_.dir())) serve_requests();
        if (image_home_idle(images_)) settle_home();
    }
}

// Watches the hosts' folders (a host booted since) and every folder of a
// Linux host's sysfs tree where a scan or delete file lies; a watch already
// there is kept as it is.
void LinuxHostWatch::watch_trees() {
    if (inotify_ < 0) return;
    std::error_code error;
    ::inotify_add_watch(inotify_, (dir_.dir() + "/hosts").c_str(), written);
    for (const auto& host : fs::directory_iterator(dir_.dir() + "/hosts", error)) {
        const std::string name = host.path().filename().string();
        if (!is_linux_host(dir_.dir(), name)) continue;
        ::inotify_add_watch(inotify_, host.path().c_str(), written);
        std::error_code walk_error;
        for (auto entry = fs::recursive_directory_iterator(linux_sysfs_root(dir_.dir(), name), walk_error);
             !walk_error && entry != fs::recursive_directory_iterator(); entry.increment(walk_error)) {
            const std::string file = entry->path().filename().string();
            if (file == "scan" || file == "delete") {
                ::inotify_add_watch(inotify_, entry->path().parent_path().c_str(), written);
            }
            if (entry->is_symlink()) entry.disable_recursion_pending();
        }
    }
}

// A loop device that another process held open when it was detached lets
// go of its image only when that process does: the home it was the last
// on is unmounted then.
void LinuxHostWatch::settle_home() {
    StateLock lock(dir_);
    const std::string error = lock.held() ? settle_image_home(images_) : "cannot lock " + dir_.dir() + "/state.lock";
    if (!error.empty()) std::cerr << "sansim: " << error << std::endl;
}

void LinuxHostWatch::serve_requests() {
    StateLock lock(dir_);
    Subsystem s;
    std::string error = lock.held() ? dir_.load(s) : "cannot lock " + dir_.dir() + "/state.lock";
    if (error.empty()) error = serve_linux_requests(dir_.dir(), s);
    if (!error.empty()) std::cerr << "sansim: " << error << std::endl;
}

}  // namespace zov::sim
