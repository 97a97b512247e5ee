// Run records: the run counter in zov.seq that numbers the log files (and
// later the containers a job makes), and the host's last boot as the System
// log tells it.
#pragma once

#include <cstdint>
#include <string>

namespace zov {

// Advances the counter in program_dir + "zov.seq" (1..9999, then 1 again; a
// missing or unreadable file starts at 1) and sets `result` to `prefix` + the
// number. When the file cannot be written, "cannot write zov.seq" is logged
// and `result` keeps what the caller had in it.
void next_run_number(const std::string& prefix, std::string& result);

// The time of the newest boot record of the System log (or, with no boot
// record, of its oldest record) and its local asctime text; 0 and "" when the
// log is empty or cannot be opened.
void get_last_reboot(std::int64_t& time, std::string& text);

}  // namespace zov
