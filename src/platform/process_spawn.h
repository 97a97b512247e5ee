// Starting other programs: without waiting, or waiting for their end. A
// started program runs in the directory it is given and inherits only the
// standard input, output and error of this process, never the sockets, locks
// and files the service holds open. Any thread may call these.
#pragma once

#include <string>
#include <vector>

namespace zov::platform {

// Starts `argv` (argv[0] is the program's path) in `working_dir` and returns
// at once; the child is reaped in the background so that none is left as a
// zombie. Returns 0, or the error number when the program cannot be started.
int start_program(const std::vector<std::string>& argv, const std::string& working_dir);

// Starts `argv` in `working_dir` and returns when it has ended. Returns 0, or
// the error number when it cannot be started; `exit_code` gets the program's
// exit code (128 + signal when it was killed).
int run_program_to_end(const std::vector<std::string>& argv, const std::string& working_dir, int& exit_code);

}  // namespace zov::platform
