// The one way to give the array controllers a command: sends it through the
// agent session, retries agent and parse failures, has show answers parsed
// into the CliParser's tables and reduces the outcome to an answer and an
// error text ("" = success). Main thread only, one command at a time.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"

namespace zov {

// Runs `command` ("!u!"/"!U!" standing for "_", "!a!"/"!A!" for "&"; trailing
// blanks dropped) as the request "200|" + subsystem_name + "|" + command.
// Sets storage_changed when the command holds "set ", "add " or "del ".
// Up to 3 attempts 2 s apart: an answer holding an agent-error word ("Agent
// error:" logged) or failing to parse ("Parse failure on GD:") is retried.
// `error` afterwards:
//   ""                        answered (and, for a show command, parsed)
//   "6070" / "8020"           the controller answered with that error code
//   the cleaned answer        another controller status, "syntax error", or
//                             an answer that failed to parse three times
//   "CLI_not_responding"      the agent returned an empty answer (no retry)
//   "no response from agent"  the agent connection gave nothing
//   "XCLI"                    every attempt hit an agent error, or the rules
//                             file could not be opened (no retry)
// `answer` is the agent's reply; once parsed, cleaned: line ends removed,
// runs of blanks and of dashes cut to one. Connection names in the parser's
// table are left escaped for the console ("_" as "!u!", "&" as "!a!").
void run_cli_command(CliParser& parser, AgentSession& session, std::string command,
                     std::string& answer, std::string& error);

// A name as the console carries it: "_" written "!u!", "&" written "!a!"
// (the escapes run_cli_command undoes in the commands it sends).
std::string console_escaped(std::string name);

// The policy word recorded for a container from the answer of "show NAME":
// "best_fit", "best_perf" or "nopolicy".
std::string policy_word(const std::string& text);

}  // namespace zov
