// The force-scan tool: one rescan of every SCSI bus of the host, its report
// (lower case) written to zovfs.out in the tool's own directory, then
// zovfs.sem written as the sign that it has finished. The service starts it
// detached and waits for zovfs.sem; the tool never deletes either file.
#pragma once

#include <string>

namespace zov {

// The tool's directory from its executable's path, with a trailing "/".
std::string force_scan_dir(const std::string& executable);

// Runs the tool: `arguments` without the program name must be the one word
// "zovfs" (any case), else the exit code is 1 and nothing is written.
// Returns the exit code (0 otherwise; nobody reads it).
int run_force_scan_tool(const std::string& executable, int argc, const char* const* argv);

}  // namespace zov
