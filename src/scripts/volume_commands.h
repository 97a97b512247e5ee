// The executor's handlers of the mount host's commands: "mountverify" (and
// its answer "mountverified" on the server), "mount", "dismount" and
// "forcescan". They read the command words and hand them to volumes/.
#pragma once

#include <string>

#include "net/client_socket.h"
#include "scripts/command_line.h"

namespace zov {

// Mount host: reserves the slots of a job; the job record's offset,
// mount_luns and mount_sizes take the line's values. Answers the origin with
// "mountverified ok LUNS" or "mountverified failure TEXT" (reply_sent), or,
// when the origin is this node, leaves verified_units and `answer` for the
// caller (reply_nothing).
void handle_mountverify(const CommandLine& c, ClientSocket& link, int& reply_kind, std::string& answer);
// Server: "ok LUNS" sets verified_units; "failure TEXT" makes TEXT the answer.
void handle_mountverified(const CommandLine& c, std::string& answer);
void handle_mount(const CommandLine& c, std::string& answer);
void handle_dismount(const CommandLine& c, std::string& answer);
void handle_forcescan(std::string& answer);

}  // namespace zov
