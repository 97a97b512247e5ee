// The external command file: other programs on the node ask for a command
// (usually a job) by writing jobs/zov0.ext and read the outcome from
// jobs/zov0.sta.
#pragma once

namespace zov {

// Runs the request in the command file when there is one; called by the
// main loop every pass. `silence_counter` is reset when a request is found.
void check_external_command(int& silence_counter);

}  // namespace zov
