// One run of the database quiesce tool: the command line, the checks of the
// installation, the five commands and the exit code (1 after the usage text,
// a missing zov.ini and RESUME2000; 0 otherwise, whatever the SQL did).
#pragma once

#include <string>
#include <vector>

namespace zov::quiex {

inline const char* const quiex_version = "V1.0 (14)";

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
