// The job script interpreter: runs a job's script line by line on the
// server and builds its undo script as it goes; an undo script runs from
// its last line to its first. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Runs the script of `job` ("" answer: it ended without error). A job's
// script is parked as JOB.zox while its undo script is outstanding; a clean
// undo run brings it back. An "errorok" line goes on past its error; an
// undo run whose such errors left something not undone ends failed all the
// same ("undo incomplete: " and those lines), so that it stays offered. A
// `job` lower-cased on its way here runs the job whose script matches it
// without regard to case (find_job_file), under that job's own spelling. A
// job that cannot start (no script, or one parked: "cannot open script
// file " + path, then why when it has run; a name matching several scripts;
// a job file that does not load) starts nothing and says why on the monitor
// (show_start_failure).
void do_script(const std::string& job, const std::string& mount_override, std::string& answer,
               ClientSocket& link, CliParser& parser, AgentSession& session);

// Appends `line` and a line feed to jobs/undo_JOB.zov (an empty line only
// creates the file); logs "cannot append to undo script: " + path when the
// file does not open in 10 attempts a second apart. The line is in the file
// when this returns; the file stays open for the next line until the run
// ends, and a name that has come to name another file (or none) is opened
// afresh.
void append_undo(const std::string& job, const std::string& line);

// What a stop request does to a wait for a node's report: ends it, or
// leaves it a minute at most (the resume of an application that a job
// ending for the stop still owes it).
enum class OnStop { ends_wait, gives_a_minute };

// Waits up to `polls` seconds for the completion report ("done") of the
// command of `line` ("script HOST COMMAND ...") sent to HOST, reading the
// inbox, and takes the report as soon as it is in (each poll waits for the
// next frame, a second at most; the limits are seconds waited): `answer` is the report's text, "command timeout", or for a
// "waitnormal" without word for 300 s "remote host not responding".
// "percent" messages met on the way update percent_done and the monitor,
// and clients announcing themselves are greeted at once. An abort request
// sends "abort" to the host after 20 s of grace. When HOST's link is lost,
// HOST has lost_node_grace seconds to come back and report, else "connection
// lost with HOST"; a loss counts from `losses_before` (losses_of_target
// taken before the command was sent), or from the wait's start when -1. A
// stop request ends the wait ("service stopping"), or with
// OnStop::gives_a_minute leaves it at most 60 more seconds.
void wait_for_done(const std::string& line, int polls, std::string& answer, ClientSocket& link,
                   OnStop on_stop = OnStop::ends_wait, long losses_before = -1);

// How often the link of the host a line "script HOST ..." goes to was lost
// so far (client_losses).
long losses_of_target(const std::string& line);

// In `text`, replaces the first word of `from` that differs from its
// partner in `to` and occurs in the text (blank on each side) by that
// partner; trailing blanks are trimmed.
std::string substitute_units(const std::string& text, const std::string& from, const std::string& to);

// The lines of a script file's `content`, each whole, line feeds removed.
// A script with a line longer than 254 bytes is not run (never a line's
// tail as a command of its own).
std::vector<std::string> script_lines(const std::string& content);

}  // namespace zov
