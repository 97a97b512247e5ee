// The job monitor's texts that do not come from a script's own lines: a
// percentage reported for the clone that runs shows in every "clone
// initiated" state line, and a job that could not start says why.
#pragma once

#include <string>

namespace zov {

// Drops the percentage shown so far ("_" up to the closing quote) and shows
// `percent` instead: "state[0] = 'clone initiated_0'" becomes
// "state[0] = 'clone initiated_45'". Takes monitor_mutex.
// Also measures the copy's rate and the time left (monitor_progress).
void show_percent_in_monitor(const std::string& percent);

// A new run: no copy measured yet. Takes monitor_mutex.
void reset_copy_progress();

// A run asked for and not begun yet (the main loop starts it a moment
// later): the last run's units, states, status and progress, which would
// pass for this job's (a "job complete" of a job that has not begun), give
// way to the one state "job starting". Takes monitor_mutex.
void show_run_requested();

// A job that could not start: in place of the last run's units and states
// (which would pass for this job's), the monitor shows `why` as the status
// text and as the state of a failed job. Takes monitor_mutex.
void show_start_failure(const std::string& why);

}  // namespace zov
