#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/run_state.h"
#include "platform/kept_open_file.h"
#include "platform/shown_command.h"
#include "text/text_utils.h"

namespace zov {

std::string log_line(std::time_t when, const std::string& text) {
    std::tm local = {};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
    return std::string(stamp) + " " + text;
}

namespace {

std::mutex held_mutex;  // guards the two below
bool holding = true;     // the run's log is being opened
std::vector<std::string> held_lines;

// The log stays open between lines; an operator's rotating or deleting it
// makes the next line open the name again. Never destroyed: a thread that
// outlives main may still write a line.
platform::KeptOpenFile& log_file() {
    static auto* file = new platform::KeptOpenFile(0666, platform::KeptOpenFile::Opening::any_file);
    return *file;
}

void append_line(const std::string& path, const std::string& line) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (log_file().append(path, line).empty()) return;
        sleep_seconds(1);
    }
}

}  // namespace

void write_log(const std::string& path, std::string text) {
    replace_all(text, "\n", "", 1);
    // Lines of every kind can carry a quiex command line (frames, external
    // requests, script lines): its password never reaches a log.
    text = platform::without_quiex_password(text);
    if (trace_enabled && console_mode) std::printf("log: %s\n", text.c_str());
    const std::string line = log_line(std::time(nullptr), text) + "\n";
    std::vector<std::string> earlier;
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        if (path.empty()) {
            if (holding) held_lines.push_back(line);
            return;
        }
        holding = false;
        earlier.swap(held_lines);
    }
    for (const std::string& held : earlier) append_line(path, held);
    append_line(path, line);
}

namespace {
std::mutex path_mutex;  // guards log_path against the stop handler's thread
}  // namespace

void set_log_path(const std::string& path) {
    std::lock_guard<std::mutex> lock(path_mutex);
    log_path = path;
}

void write_run_log(const std::string& text) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(path_mutex);
        path = log_path;
    }
    write_log(path, text);
}

void hold_early_log_lines() {
    std::lock_guard<std::mutex> lock(held_mutex);
    holding = true;
}

}  // namespace zov
