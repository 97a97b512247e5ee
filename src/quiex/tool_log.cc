#include "quiex/tool_log.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/settings.h"
#include "text/text_utils.h"

namespace zov::quiex {

std::string tool_dir;

namespace {
std::mutex log_mutex;  // the worker thread logs too
}

std::string executable_dir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string dir(path, static_cast<std::size_t>(n));
    return dir.substr(0, dir.rfind('/') + 1);
}

void sleep_milliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds * platform::time_scale()));
}

void tool_log(std::string text, const std::string& log_name) {
    replace_all(text, "\n", "", 1);
    std::lock_guard<std::mutex> lock(log_mutex);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (std::FILE* file = std::fopen((tool_dir + log_name).c_str(), "a")) {
            std::fprintf(file, "%s %s\n", stamp, text.c_str());
            std::fclose(file);
            return;
        }
        sleep_milliseconds(500);
    }
}

bool write_marker(const std::string& name, int attempts, int seconds) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (std::FILE* file = std::fopen((tool_dir + name).c_str(), "w")) {
            std::fputs(" \n", file);
            std::fclose(file);
            return true;
        }
        sleep_seconds(seconds);
    }
    return false;
}

void delete_file(const std::string& name) { std::remove((tool_dir + name).c_str()); }

bool file_present(const std::string& name) { return ::access((tool_dir + name).c_str(), F_OK) == 0; }

namespace {

// A watch on tool_dir for files written or moved in: a wait for quiex.thw
// wakes when it comes instead of at the next look. Without inotify the
// looks once a second remain.
class ToolDirWatch {
public:
    ToolDirWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, tool_dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ToolDirWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    ToolDirWatch(const ToolDirWatch&) = delete;
    ToolDirWatch& operator=(const ToolDirWatch&) = delete;

    // Waits one second (scaled), or less when `name` appears meanwhile.
    void wait_second_for(const std::string& name) {
        if (fd_ < 0) return sleep_seconds(1);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(platform::time_scale());
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count()) + 1) > 0) {
                char events[4096];
                while (::read(fd_, events, sizeof events) > 0) {
                }
                if (file_present(name)) return;
            }
        }
    }

private:
    int fd_;
};

}  // namespace

bool wait_for_resume_file() {
    ToolDirWatch watch;  // before the first look, so that no arrival is missed
    bool seen = false;
    for (int count = 1; count <= 300 && !seen; ++count) {
        if (file_present("quiex.thw")) {
            tool_log("\nquiex.thw seen - deleting it");
            delete_file("quiex.thw");
            seen = true;
        } else {
            std::printf("waiting for quiex.thw...%d/300\r", count);
            std::fflush(stdout);
            watch.wait_second_for("quiex.thw");
        }
    }
    std::printf("\n");
    return seen;
}

}  // namespace zov::quiex
