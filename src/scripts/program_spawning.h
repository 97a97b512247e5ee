// Starting outside programs from script lines: "spawn" (start and go on) and
// "spawnwait" (start and wait for the end). The command line is written to
// the one-line shell file qfspawn.bat in program_dir, which /bin/sh runs with
// program_dir as working directory. A "spawn" of the quiesce tool quiex also
// waits until quiex deletes the marker quiex.run, its sign that the database
// is suspended. Main thread only: qfspawn.bat is rewritten by every spawn.
#pragma once

#include <string>

#include "platform/shown_command.h"
#include "scripts/command_line.h"

namespace zov {

// Writes `command` into qfspawn.bat (line feeds turned into blanks, trailing
// blanks removed) and starts it without waiting; then pauses 2 s. `answer`
// is "" or "cannot create qfspawn.bat"; the program's outcome is not seen.
void spawn_nowait(const std::string& command, std::string& answer);

// The same, but returns when the program has ended, then pauses 2 s. The
// exit code is not examined; it is given in `exit_code` when asked for.
void spawn_wait(const std::string& command, std::string& answer, int* exit_code = nullptr);

// The executor's "spawn" and "spawnwait" commands: the command line is the
// rest of the line after the command word. "spawn" of quiex answers
// "quiex suspend timed out" when quiex.run is still there after 60 checks
// a second apart (a check looks again as soon as a file of program_dir goes
// or is written, and the 60 s are kept as the time waited),
// "quiex suspend failed: " + quiex's reason (quiex.err) at once when the
// suspend failed, and "service stopping" when a stop request ends that wait
// first. A "spawnwait" of quiex fails when quiex exits non-zero; a resume
// whose freeze did not hold answers freeze_not_held_answer(quiex's reason):
// the replica split meanwhile is not consistent.
void do_spawn(const CommandLine& line, std::string& answer);
inline const std::string quiex_suspend_failed = "quiex suspend failed: ";
void do_spawnwait(const CommandLine& line, std::string& answer);
std::string freeze_not_held_answer(const std::string& reason);

// The password of a quiex command line, hidden wherever a line is shown.
using platform::without_quiex_password;

}  // namespace zov
