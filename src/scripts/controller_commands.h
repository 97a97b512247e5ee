// Script commands that act on the array controllers through the agent
// session: "cli", "preferonline", "waitnormal", and "capture" / "restore"
// of the containers' replacement policies in program_dir + "zov.pol". Each
// is an executor handler: `c` is the executed line, `answer` "" on success.
// Main thread.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"
#include "scripts/command_line.h"

namespace zov {

// The failure text of a controller command that run_cli_command answered
// with `error`: "CLI cmd error: " + what the controller or the agent said
// (or, where the answer was empty, what the error code means) + the command
// in brackets. Never a bare code.
std::string cli_failure(const std::string& command, const std::string& error, const std::string& text);

// Runs the controller command after "cli"; an "8020" (busy) answer after an
// "init" is retried once, the "init" first. cli_failure on failure.
void do_cli(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer);

// With multibus failover (and snapset_prefer "ALWAYS" or the firmware
// family), makes the unit's preferred path the controller it is online to.
void do_preferonline(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer);

// "waitnormal UNIT INTERVAL LIMIT": polls the mirrorset every INTERVAL
// seconds until it is NORMAL, reporting the copy's percentage (to the
// origin, and on the server in the monitor), serving the node link
// meanwhile (and greeting clients that are back). "waitnormal timeout"
// after LIMIT seconds, "mirror M in unexpected state S", "connection to
// Server lost", "service stopping" (a stop request ends the wait within a
// second), or the show's failure.
void do_waitnormal(const CommandLine& c, ClientSocket& link, CliParser& parser, AgentSession& session,
                   std::string& answer);

// "capture erase [JOB]" forgets the settings saved for JOB (all without a
// job); "capture policy CONTAINER [JOB]" saves the container's policy for
// JOB, "capture access UNIT JOB" and "capture prefer UNIT JOB" the unit's
// access and preferred path (saved_policies.h).
void do_capture(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer);

// "restore policy [JOB]": sets every container saved for JOB (every saved
// one without a job) back to its policy; "restore access UNIT JOB" and
// "restore prefer UNIT JOB" set the unit's access or preferred path back to
// what was saved (nothing when nothing was).
void do_restore(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer);

}  // namespace zov
