// The run's log: one file per run, one "MM/DD/YY HH:MM:SS text" line per
// entry in local time. No levels. The file stays open between lines, each
// line written to it (write(2)) before write_log returns; a log renamed or
// deleted meanwhile is not written to again: the next line opens its path
// afresh.
#pragma once

#include <ctime>
#include <string>

namespace zov {

// Appends `text` (line feeds removed) to the file at `path`. Any thread. The
// line is appended with one write, and the file is not locked: a writer
// that cannot open or write it retries 10 times a second apart,
// then drops the line. In console mode with tracing the text is also printed.
// Lines written with `path` "" while the run's log is being opened (from
// the process's start, or from hold_early_log_lines, to the first line with
// a real path) are held back and written before that first line; a line
// with no path at any other time (a thread that outlived its run) is
// dropped, so that it cannot land in another run's log. The held lines are
// guarded by a lock of their own.
void write_log(const std::string& path, std::string text);

// The run's log for threads that may run while the main thread opens it (the
// stop handler): set_log_path (main thread) sets log_path under a lock, and
// write_run_log reads it under the same lock, then writes as write_log does.
void set_log_path(const std::string& path);
void write_run_log(const std::string& text);

// Holds back lines without a path again until the next line with one: a new
// run is about to open its log. Any thread.
void hold_early_log_lines();

// The line write_log writes for `text` at `when` (local time), without the
// line feed.
std::string log_line(std::time_t when, const std::string& text);

}  // namespace zov
