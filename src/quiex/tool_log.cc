#include "quiex/tool_log.h"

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

}  // namespace zov::quiex
