#include "volumes/bus_rescan.h"

#include <cstdio>

#include "core/log.h"
#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/detached_start.h"
#include "platform/directory_watch.h"
#include "platform/safe_file.h"
#include "text/text_utils.h"

namespace zov {

namespace {

constexpr int sem_checks = 60;
constexpr int slow_checks = 30;
constexpr int read_attempts = 5;
// Well above the tool's 32768-byte report.
constexpr std::size_t report_limit = 1 << 20;

// Both files lie where others may write: only a regular file counts, never
// one behind a link, and a FIFO is refused instead of waited on.
bool can_open(const std::string& path) {
    std::string content;
    return platform::read_regular_file(path, 16, content).empty();
}

// zovfs.out, up to 5 attempts a second apart; "" when it never read.
std::string read_report(const std::string& path) {
    std::string text;
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        const std::string error = platform::read_regular_file(path, report_limit, text);
        if (error.empty()) return text;
        if (error == platform::file_is_link || error == platform::file_not_regular) break;
        if (attempt + 1 < read_attempts) sleep_seconds(1);
    }
    return "";
}

}  // namespace

int do_forcescan(std::string& text) {
    if (trace_enabled) std::printf("in do_forcescan\n");
    text.clear();
    const std::string out = program_dir + "zovfs.out";
    const std::string sem = program_dir + "zovfs.sem";
    std::remove(out.c_str());
    std::remove(sem.c_str());
    const std::string tool = program_dir + "zovfs";
    // Made before zovfs starts, so that its zovfs.sem cannot come unseen.
    platform::DirectoryWatch watch(program_dir);
    int failure = platform::start_detached(tool, {tool, "zovfs"});
    if (failure != 0 && trace_enabled) std::printf("do_forcescan failure %d\n", failure);
    sleep_seconds(2);
    bool signalled = false;
    // 60 checks a second apart, for a program that normally ends at once: a
    // check waits for a change in the directory, and the 60 s are kept as
    // the time waited, with the clock's floor in real time.
    platform::WaitLimit limit(sem_checks);
    while (!limit.reached()) {
        if (can_open(sem)) {
            signalled = true;
            break;
        }
        limit.add(watch.wait(std::chrono::seconds(1)));
    }
    if (!signalled || limit.waited() >= std::chrono::seconds(slow_checks)) write_log(log_path, "timeout waiting for zovfs");
    text = read_report(out);
    std::remove(out.c_str());
    if (trace_enabled) std::printf("forcescan:%s:\n", text.c_str());
    return 1;
}

int verify_new_lun(const std::string& text, int port, int lun) {
    if (trace_enabled) std::printf("verify_new_lun: port %d lun %d\n", port, lun);
    const std::string header = "tion for scsi" + std::to_string(port) + ":";
    const std::size_t start = text.find(header);
    if (start == std::string::npos) return 0;
    const std::size_t next = text.find("tion for scsi", start + 1);
    std::string section = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
    replace_all(section, "\n", " ", 1);
    replace_all(section, "  ", " ", 2);
    const std::string word = std::to_string(lun);
    const int found = matches_words(section, word, "y", "dontcare", "rqx80") ||
                      matches_words(section, word, "y", "dontcare", "rqx60");
    if (trace_enabled) std::printf("found %d\n", found);
    return found;
}

}  // namespace zov
