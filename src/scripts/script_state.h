// The script run state: whether a job script runs, the abort request, and
// the job monitor texts that the console's pages show. The monitor texts are
// read by the console's request threads while the main thread rewrites
// them, so every access holds monitor_mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace zov {

extern std::atomic<int> script_state;  // 0 idle, 1 running, 2 finished
extern std::atomic<bool> abort_requested;
// The running job's lines are done and its end is on show (script_state
// stays 1 meanwhile): there is nothing left to abort.
extern std::atomic<bool> run_end_on_show;
extern std::atomic<int> percent_done;
extern int jobs_since_restart;  // main thread

extern std::mutex monitor_mutex;
extern std::string mon_fail_msg;         // latest status text or error answer
extern std::string monitor_state_array;  // "state[i] = 'text'\n" per unit
extern std::string monitor_progress;     // the copy's percentage, rate and time left; "" when none
extern std::string sel_job_name;         // the job the console selected
extern std::string monitor_job_name;     // the running job; "" when none
extern std::string monitor_unit_name_array;     // "unit_name[i] = 'd1'\n" per source unit
extern std::string monitor_drive_letter_array;  // "drive_letter[i] = 'e:'\n" per unit

// Main thread: the units the mount host confirmed for this run, "dN " each
// (the mountverified answer fills it with LUNs, the interpreter turns them
// into unit names).
extern std::string verified_units;

// Whether a job that ends early while its application is suspended (its
// suspend line ran, its resume line did not) runs the resume line at once;
// zov.ini "noearlyresume" leaves the application to the undo job. Set at
// start-up.
extern bool early_resume;

// zov.ini "copy_look_seconds N": a waitnormal looks at the copy at least
// this often (0: as its line says, 45 s in the scripts). Set at start-up.
extern int copy_look_seconds;

// Clears the run state and the monitor texts (start-up).
void reset_script_state();

}  // namespace zov
