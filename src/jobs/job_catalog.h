// The job catalog: every job that has a script in the jobs directory, with
// its creation date, owner, validity and a one-line summary, as the five
// catalog texts of job_state.h; and the validity tokens behind the validity
// column.
#pragma once

#include <string>

namespace zov {

// Rebuilds the five catalog texts from the scripts jobs/*.zov (regular
// files, not links; in name
// order; parked .zox scripts and job files without a script are not listed),
// loading each job's file into current_job, which keeps the last one loaded.
// A job whose file loads and that has no validity token yet gets "val" when
// it is an undo job, else "unk". A listed job whose file cannot be read
// shows what the previous load left in current_job. Files whose names
// check_job_name refuses are not listed. Main thread.
void refresh_job_catalog();

// "valid" when `job` has a "val" token, "not valid" when it has an "nva"
// token (whatever else it has), else "unknown". Tokens match whole: the job
// "b" is not taken for the tail of "ab". Main thread.
std::string job_validity(const std::string& job);

// True when job_validity_list holds any token for `job`. Main thread.
bool has_validity_token(const std::string& job);

// Replaces every token of `job` by one "val" (valid) or "nva" token at the
// end of the list. Main thread.
void set_job_validity(const std::string& job, bool valid);

// Removes every token of `job`. Main thread.
void remove_job_validity(const std::string& job);

}  // namespace zov
