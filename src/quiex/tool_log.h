// quiex's directory and its log. Every file quiex reads or writes (zov.ini,
// quiex.run, quiex.thw, quiex.frz, quiex.err, quiex.log, the .swi files,
// the dump file) lives in tool_dir, the directory of the quiex executable.
// Any thread may log.
#pragma once

#include <string>

namespace zov::quiex {

// The executable's directory with a trailing "/"; set once at start.
extern std::string tool_dir;
std::string executable_dir();

// Prints `text` (line feeds removed) and a line feed on the console and
// appends "MM/DD/YY HH:MM:SS text" to tool_dir + log_name, trying 4 times
// 500 ms apart before the line is dropped.
void tool_log(std::string text, const std::string& log_name = "quiex.log");

// Sleeps `milliseconds`, scaled by ZOV_TIME_SCALE like every wait.
void sleep_milliseconds(int milliseconds);

// Writes " \n" to tool_dir + name, up to `attempts` times `seconds` apart.
bool write_marker(const std::string& name, int attempts, int seconds);
void delete_file(const std::string& name);
bool file_present(const std::string& name);

}  // namespace zov::quiex
