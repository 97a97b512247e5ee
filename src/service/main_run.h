// The main run: start-up (directories, single instance, log, configuration,
// last boot, storage agent, server or client role), the once-a-second main
// loop, and the shutdown. Runs on the main thread; returns when the service
// stops. Start-up failures that leave the node unusable end the process with
// exit code 1 instead.
#pragma once

#include <string>

namespace zov {

void main_run();

// The directories an installation derives from the executable's path: the
// executable's own directory (with a trailing "/") and that directory with
// every "bin/" removed.
std::string program_dir_of(const std::string& executable_path);
std::string home_dir_of(const std::string& program_dir);

}  // namespace zov
