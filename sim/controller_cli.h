// The controllers' command line: runs one CLI command on the simulated
// subsystem and gives the answer text the controller would print (lines
// ended by carriage return and line feed, "Error NNNN: ..." on refusal).
// Also the time model (mirror members reconstructing at the subsystem's
// rate). What a command does to the blocks it records as image actions
// (block_layout.h).
#pragma once

#include <string>

#include "array_model.h"

namespace zov::sim {

struct CliResult {
    std::string answer;
    bool changed = false;  // the subsystem must be saved before the answer is sent
};

// Runs `command` (any case, surrounding blanks ignored) at wall-clock time
// `now` (seconds since 1970). Reconstructions are brought up to `now` first.
CliResult run_controller_command(Subsystem& subsystem, const std::string& command, double now);

// Brings every reconstructing mirror member up to `now` (members whose copy
// is complete become NORMAL); with
// `complete_all` every copy completes at once. True when anything changed.
bool settle(Subsystem& subsystem, double now, bool complete_all = false);

// Percentage (0..99) of a reconstructing member's copy at `now`.
int copy_percent(const Subsystem& subsystem, const Container& mirror, const Member& member, double now);

// "Error NNNN: text" with the line end.
std::string cli_error(int code, const std::string& text);

// The message an injected controller error code answers with.
std::string fault_error_text(const std::string& code);

}  // namespace zov::sim
