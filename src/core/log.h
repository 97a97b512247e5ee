// The run's log: one file per run, one "MM/DD/YY HH:MM:SS text" line per
// entry in local time, opened and closed for every line so that it can be
// read, copied or deleted between lines. No levels.
#pragma once

#include <ctime>
#include <string>

namespace zov {

// Appends `text` (line feeds removed) to the file at `path`. Any thread; takes
// no lock: a writer that finds the file busy retries 10 times a second apart,
// then drops the line. In console mode with tracing the text is also printed.
// Lines written while `path` is still "" (start-up, before the run number is
// known) are held back and written before the first line with a real path.
void write_log(const std::string& path, std::string text);

// The line write_log writes for `text` at `when` (local time), without the
// line feed.
std::string log_line(std::time_t when, const std::string& text);

}  // namespace zov
