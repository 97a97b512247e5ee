// Run records: the run counter in zov.seq that numbers the log files (and
// later the containers a job makes), and the host's last boot as the System
// log tells it.
#pragma once

#include <cstdint>
#include <string>

namespace zov {

// Run numbers taken one after another from the counter in program_dir +
// "zov.seq" (1..9999, then 1 again; a missing or unreadable file starts at
// 1): the file is read at the first take and written once by store(), so
// a job that names many containers rewrites it once. Numbers taken are
// only handed out once store() has put the last of them into the file: a
// crash before then leaves the file as it was and nothing named, a crash
// after it only skips numbers. One thread at a time.
class RunNumbers {
public:
    // `prefix` + the number after the last one taken (or after zov.seq's).
    std::string take(const std::string& prefix);

    // Writes the last number taken to zov.seq (nothing when none was
    // taken). False when the file cannot be written ("cannot write
    // zov.seq" is logged): the numbers taken must not be used then.
    bool store();

private:
    int last_ = -1;  // -1: zov.seq not read yet
    bool taken_ = false;
};

// One run number: advances the counter in zov.seq and sets `result` to
// `prefix` + the number. When the file cannot be written, "cannot write
// zov.seq" is logged and `result` keeps what the caller had in it.
void next_run_number(const std::string& prefix, std::string& result);

// The time of the newest boot record of the System log (or, with no boot
// record, of its oldest record) and its local asctime text; 0 and "" when the
// log is empty or cannot be opened.
void get_last_reboot(std::int64_t& time, std::string& text);

}  // namespace zov
