// The external command file: other programs on the node ask for one command
// (usually a job) by writing it into jobs/zov0.ext; the service picks it up
// as it comes in (within a second where the jobs directory cannot be
// watched), moves it to jobs/zov0.run, runs it as if this node had
// sent it to itself, deletes it and leaves the outcome in jobs/zov0.sta
// (external_status.h). A request written while another runs waits for it.
#pragma once

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Runs the request in the command file when there is one; called by the
// main loop every pass. The first call starts a watch on the jobs directory
// that ends the main loop's wait for a frame (inbox_signal) when a request
// file is written or moved in. `silence_counter` is reset when a request is found.
// A request is complete when its first line ends with a line feed, or else
// when a whole pass left the file unchanged (its writer may be between two
// writes). Only a regular file is read, never through a final symbolic
// link and only its first 4 KiB; anything else under the name is logged
// ("refused request file " + path + ": " + why), deleted and answered in
// the status file with "Job error: request file refused: " + why.
// The request is moved to jobs/zov0.run before it runs (a link or anything
// not a regular file moved there in the meantime is refused as above); a
// move that fails is logged ("cannot take request file " + path + ": " +
// why), the request deleted and answered "Job error: cannot take request
// file: " + why.
void check_external_command(int& silence_counter, CliParser& parser, ClientSocket& link, AgentSession& session);

// At start-up: a jobs/zov0.run left by a run that ended while its request
// ran is not run again; it is deleted and answered (and logged) "Job error:
// request cut short by a restart, not run again: " + its first line.
void answer_cut_short_request();

}  // namespace zov
