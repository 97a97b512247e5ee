// Starting a program detached: in a session of its own, its output to
// /dev/null, not waited for and never a child left to reap.
#pragma once

#include <string>
#include <vector>

namespace zov::platform {

// Starts `path` with `arguments` (argv[0] included). 0, or the errno of why
// it could not be started (a missing or not executable program among them).
int start_detached(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace zov::platform
