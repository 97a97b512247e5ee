// The job script interpreter: runs a job's script line by line on the
// server and builds its undo script as it goes.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Runs the script of `job` ("" answer: it ended without error). Until the
// interpreter is built a script cannot run, and says so.
void do_script(const std::string& job, const std::string& mount_override, std::string& answer,
               ClientSocket& link, CliParser& parser, AgentSession& session);

}  // namespace zov
