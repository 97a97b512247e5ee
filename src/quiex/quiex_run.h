// One run of the database quiesce tool: the command line, the checks of the
// installation, the commands and the exit code: 1 after the usage text and
// a missing zov.ini, 2 when the command could not do its work (its reason
// then stands in quiex.err, one line, for the service), freeze_not_held_exit_code
// (3) when a held freeze did not hold until its resume, else 0.
#pragma once

#include <string>
#include <vector>

namespace zov::quiex {

inline const char* const quiex_version = "V1.0 (14)";
inline const char* const failure_file = "quiex.err";
inline constexpr int failure_exit_code = 2;

// Writes `reason` to tool_dir + failure_file as one line of printable text.
void write_failure(const std::string& reason);

// `args` are the arguments after the program name.
int quiex_main(const std::vector<std::string>& args);

// The password argument "-" stands for the one in the environment
// (ZOV_QUIEX_PASSWORD) or, failing that, the first line of tool_dir +
// "quiex.pwd", so that no job file or log needs to hold it.
std::string resolve_password(const std::string& argument);

// Reads the first line of tool_dir + name as statement options: line ends
// and double blanks folded, trailing blanks cut; ", " + text when more than
// one character is left, else " ". `found` tells whether the file opened.
std::string statement_options(const std::string& name, int attempts, int milliseconds_apart, bool& found);

}  // namespace zov::quiex
