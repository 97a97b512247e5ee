// The command executor: carries out one command line on this node or sends
// it to the node that must carry it out, and tells the caller whether a
// completion report is due and how long to wait for it. Every command of the
// system passes here: script lines, console actions, the external command
// file and the node link's frames. Main thread only (re-entered only by
// recursion through the node link's waits).
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Reply kinds: what the node that ran a command sends back to its origin.
enum ReplyKind {
    reply_none_report = 0,  // the line was itself a completion report
    reply_done = 1,         // send "done " + command + " " + answer when finished
    reply_nothing = 2,      // no report
    reply_sent = 3,         // the handler sent its own reply
};

// Results of execute_command.
enum ExecuteResult { target_offline = 0, ran_here = 1, sent_to_target = 2 };

// The command table: the reply kind and the time-out (one-second polls of
// the originator's wait) of `command`; unknown words leave both unchanged.
void lookup_command(const std::string& command, int& reply_kind, int& timeout);

// Runs `line` ("origin target command arguments..."). On this node
// (target = host_name) the command's handler runs and the result is
// ran_here; for another node the command and its arguments are sent there
// (sent_to_target), unless this is the server and the target is not a
// connected client (target_offline, answer "client not online"). `answer`
// is "" for success, else a one-line error.
int execute_command(ClientSocket& link, CliParser& parser, AgentSession& session, const std::string& line,
                    int& reply_kind, int& timeout, std::string& answer);

// The last controller command run by "cli" or "preferonline".
extern std::string last_cli_command;

}  // namespace zov
