// The external command file: other programs on the node ask for one command
// (usually a job) by writing it into jobs/zov0.ext; the service picks it up
// within a second, runs it as if this node had sent it to itself, deletes
// the file and leaves the outcome in jobs/zov0.sta (external_status.h).
#pragma once

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Runs the request in the command file when there is one; called by the
// main loop every pass. `silence_counter` is reset when a request is found.
// A request is complete when its first line ends with a line feed, or else
// when a whole pass left the file unchanged (its writer may be between two
// writes). Only a regular file is read, never through a final symbolic
// link and only its first 4 KiB; anything else under the name is logged
// ("refused request file " + path + ": " + why), deleted and answered in
// the status file with "Job error: request file refused: " + why.
void check_external_command(int& silence_counter, CliParser& parser, ClientSocket& link, AgentSession& session);

}  // namespace zov
