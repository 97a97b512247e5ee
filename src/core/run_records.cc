#include "core/run_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/log.h"
#include "core/run_state.h"
#include "platform/event_log.h"
#include "text/text_utils.h"

namespace zov {

namespace {

FILE* open_seq_for_reading(const std::string& path) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (FILE* file = std::fopen(path.c_str(), "r")) return file;
        if (trace_enabled) std::printf("file open retry\n");
        sleep_seconds(1);
    }
    return nullptr;
}

// zov.seq for writing, created when missing: a file the service creates is
// its owner's only.
int open_seq_for_writing(const std::string& path) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        sleep_seconds(1);
    }
    return -1;
}

// The number replaces the file's text in one write over its start, then
// the file is cut to the new text: a service killed between the two leaves
// the new number followed by the rest of an old one, which reads as the new
// number (never an empty file, which would restart the numbering at 1).
bool write_seq(const std::string& path, int number) {
    const int fd = open_seq_for_writing(path);
    if (fd < 0) return false;
    const std::string text = std::to_string(number) + "\n";
    const bool written = pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                         ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    return close(fd) == 0 && written;
}

// The stored number, read as a bounded word: any text, however long its
// digits run, gives a number in 0..10000 (10000 when it is none in 0..9999,
// which restarts the numbering at 1).
int stored_number(FILE* file) {
    char word[32] = {};
    if (std::fscanf(file, "%31s", word) != 1) return 10000;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(word, &end, 10);
    if (end == word || errno == ERANGE || value < 0 || value > 9999) return 10000;
    return static_cast<int>(value);
}

bool is_boot_record(std::uint32_t event_id) {
    // The event-log service's "started", "stopped" and "OS version at boot".
    return event_id == 0x80001775 || event_id == 0x80001776 || event_id == 0x80001779;
}

}  // namespace

std::string RunNumbers::take(const std::string& prefix) {
    if (last_ < 0) {
        last_ = 10000;
        if (FILE* file = open_seq_for_reading(program_dir + "zov.seq")) {
            last_ = stored_number(file);
            std::fclose(file);
        } else {
            write_log(log_path, "cannot open zov.seq - creating");
            last_ = 0;
        }
    }
    last_ = last_ < 9999 ? last_ + 1 : 1;
    taken_ = true;
    return prefix + std::to_string(last_);
}

bool RunNumbers::store() {
    if (!taken_) return true;
    if (!write_seq(program_dir + "zov.seq", last_)) {
        write_log(log_path, "cannot write zov.seq");
        return false;
    }
    taken_ = false;
    return true;
}

void next_run_number(const std::string& prefix, std::string& result) {
    RunNumbers numbers;
    const std::string taken = numbers.take(prefix);
    if (numbers.store()) result = taken;
}

void get_last_reboot(std::int64_t& time, std::string& text) {
    time = 0;
    if (auto log = platform::event_log().open_system_log()) {
        platform::EventRecord record;
        int error = log->read_previous(record);  // an empty log ends here, unreported
        while (error == 0) {
            time = record.time_written;
            if (is_boot_record(record.event_id)) break;
            error = log->read_previous(record);
            if (error != 0) {
                write_log(log_path, "get_last_reboot fail: " + std::to_string(error) + " 0");
            }
        }
    }
    text.clear();
    if (time > 0) {
        std::time_t when = static_cast<std::time_t>(time);
        std::tm local = {};
        char buffer[64] = {};
        localtime_r(&when, &local);
        text = asctime_r(&local, buffer);
    }
}

}  // namespace zov
