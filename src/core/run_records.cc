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

// zov.seq for reading, or created or truncated for writing; a file the
// service creates is its owner's only.
FILE* open_seq_once(const std::string& path, bool for_writing) {
    if (!for_writing) return std::fopen(path.c_str(), "r");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
    return file;
}

FILE* open_seq(const std::string& path, bool for_writing, bool announce_retries) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (FILE* file = open_seq_once(path, for_writing)) return file;
        if (announce_retries && trace_enabled) std::printf("file open retry\n");
        sleep_seconds(1);
    }
    return nullptr;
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

void next_run_number(const std::string& prefix, std::string& result) {
    const std::string path = program_dir + "zov.seq";
    int number = 10000;
    if (FILE* file = open_seq(path, false, true)) {
        number = stored_number(file);
        std::fclose(file);
    } else {
        write_log(log_path, "cannot open zov.seq - creating");
        number = 0;
    }
    number = number < 9999 ? number + 1 : 1;
    FILE* file = open_seq(path, true, false);
    if (file == nullptr) {
        write_log(log_path, "cannot write zov.seq");
        return;
    }
    std::fprintf(file, "%d\n", number);
    std::fclose(file);
    result = prefix + std::to_string(number);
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
