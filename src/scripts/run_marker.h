// A marker beside a running script, jobs/JOB.running, so that a run that
// never reached its end is known after a restart: written when the run
// starts, removed when it ends, and rewritten with the reason when a stop
// cuts the run short (the service goes down after it). A marker still
// there at start-up is a run cut short by a stop, or by an end of the
// service that no code of it saw (killed, crashed, the host gone). Main
// thread.
#pragma once

#include <string>

namespace zov {

// jobs/JOB.running with "running".
void mark_run_started(const std::string& job);

// jobs/JOB.running with `reason`, e.g. "a stop of the service at line 7
// (srv cli add unit d7 c7)": the run ends now, cut short.
void mark_run_cut_short(const std::string& job, const std::string& reason);

// Removes jobs/JOB.running: the run reached its end.
void clear_run_mark(const std::string& job);

// Server start-up: for each marker left in the jobs directory whose job is
// still parked (JOB.zox), logs "job JOB was cut short by " + what ended it
// and that its undo job is offered (for an undo job: that it is offered
// again); then removes every marker, so each is told once.
void report_cut_short_runs();

}  // namespace zov
