// The job monitor's progress text: a percentage reported for the clone that
// runs shows in every "clone initiated" state line.
#pragma once

#include <string>

namespace zov {

// Drops the percentage shown so far ("_" up to the closing quote) and shows
// `percent` instead: "state[0] = 'clone initiated_0'" becomes
// "state[0] = 'clone initiated_45'". Takes monitor_mutex.
void show_percent_in_monitor(const std::string& percent);

}  // namespace zov
