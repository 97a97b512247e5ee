#include "scripts/script_state.h"

namespace zov {

std::atomic<int> script_state{0};
std::atomic<bool> abort_requested{false};
std::atomic<bool> run_end_on_show{false};
std::atomic<int> percent_done{0};
int jobs_since_restart = 0;

std::mutex monitor_mutex;
std::string mon_fail_msg;
std::string monitor_state_array;
std::string monitor_progress;
int copy_look_seconds = 0;
std::string sel_job_name;
std::string monitor_job_name;
std::string monitor_unit_name_array;
std::string monitor_drive_letter_array;
std::string verified_units;
bool early_resume = true;

void reset_script_state() {
    script_state = 0;
    std::lock_guard<std::mutex> lock(monitor_mutex);
    mon_fail_msg.clear();
    sel_job_name.clear();
}

}  // namespace zov
