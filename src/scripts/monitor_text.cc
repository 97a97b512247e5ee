#include "scripts/monitor_text.h"

#include <cstdlib>
#include <mutex>

#include "scripts/copy_progress.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

CopyProgress progress;  // under monitor_mutex

}  // namespace

void show_percent_in_monitor(const std::string& percent) {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    progress.look(std::atoi(percent.c_str()), CopyProgress::Clock::now());
    monitor_progress = progress.text();
    std::string& text = monitor_state_array;
    const std::size_t underscore = text.find('_');
    if (underscore != std::string::npos && underscore > 0) {
        const std::size_t quote = text.find('\'', underscore);
        if (quote != std::string::npos) replace_all(text, "_", "", quote - underscore);
    }
    // Through a placeholder, so that the new text is not matched again.
    replace_all(text, "clone initiated", "xinitx", 15);
    replace_all(text, "xinitx", "clone initiated_" + percent, 6);
}

void show_run_requested() {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    progress.reset();
    monitor_progress.clear();
    mon_fail_msg.clear();
    monitor_unit_name_array.clear();
    monitor_drive_letter_array.clear();
    monitor_state_array = "state[0] = 'job starting'\n";
}

void show_start_failure(const std::string& why) {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    mon_fail_msg = why;
    monitor_unit_name_array.clear();
    monitor_drive_letter_array.clear();
    monitor_state_array = "state[0] = 'job failure_" + why + "'\n";
}

void reset_copy_progress() {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    progress.reset();
    monitor_progress.clear();
}

}  // namespace zov
