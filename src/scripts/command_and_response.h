// Command and response over the node link: do_quillfox takes one received
// frame from the inbox and acts on it (new clients noted, commands for this
// node run through the executor, completion reports sent back);
// command_and_response runs a command and, when it went to another node,
// waits for that node's answer while serving the inbox. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Takes the oldest frame of the inbox; returns its command word ("" when
// there was none). `result` is the executor's answer for a frame addressed
// here; `silence_counter` is reset when a frame was taken; on the server a
// sender not yet in correspondent_hosts is appended to `new_client_hosts`.
std::string do_quillfox(std::string& result, std::string& new_client_hosts, int& silence_counter,
                        CliParser& parser, ClientSocket& link, AgentSession& session);

// Runs `command_line` ("this_host peer command args...") and, unless the
// peer is this host or nothing was sent, waits up to `time_limit` seconds
// (cycles that end as soon as a frame comes in; time_limit counts down once
// per whole second waited) for a frame from `peer` whose third word is
// `expected_word`, taken as soon as it is in,
// greeting clients that announce themselves meanwhile. `result` "host is
// not online", "- Timeout waiting for response", "service stopping" (a stop
// request ends the wait) or "connection lost with PEER" (the peer's link
// was lost and it did not answer within lost_node_grace seconds) on
// failure; `detail` the words after the expected word of the answer.
void command_and_response(const std::string& command_line, const std::string& expected_word,
                          const std::string& peer, int& time_limit, std::string& result, std::string& detail,
                          CliParser& parser, ClientSocket& link, AgentSession& session);

// One peer of a command sent to several, and how it answered: `result` as
// command_and_response's ("" for an answer whose handling found no fault),
// `detail` the words after the expected word of its answer.
struct PeerExchange {
    explicit PeerExchange(std::string name) : peer(std::move(name)) {}
    std::string peer;
    std::string result;
    std::string detail;
    bool answered = false;
    // client_losses(peer) before the command went, so that a link lost
    // between the send and the wait counts; -1: from the wait's start.
    long losses_before = -1;
};

// Sends `command` (its word and arguments) from this host to every peer of
// `peers` at once, then waits for the answers together, as
// command_and_response waits for one: each peer has `time_limit` seconds
// waited from the moment all were asked, its lost-link grace of its own,
// and a stop request ends the wait of all; the wait lasts as long as the
// slowest answer, not the sum. A peer that is this host or not online is
// not asked ("host is not online"). `on_answer` runs for each answer right
// after its frame was handled, while what the handler kept is still that
// peer's.
void commands_and_responses(const std::string& command, const std::string& expected_word,
                            std::vector<PeerExchange>& peers, int time_limit,
                            const std::function<void(PeerExchange&)>& on_answer, CliParser& parser,
                            ClientSocket& link, AgentSession& session);

}  // namespace zov
