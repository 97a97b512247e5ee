// The inventory exchange: the server learns the connections and the
// replicable units of the storage host (the node whose agent drives the
// array) over the node link. "getconnections" and "getcloneable" run on the
// storage host and answer with a message; "connections" and "cloneable" are
// those answers arriving at the server, which keeps what they carry.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"
#include "storage/storage_state.h"

namespace zov {

// Server: the storage host's connection text, as last received.
extern std::string storage_connection_text;

// Storage host: sends "connections ok " + its connection text to `origin`
// (reply_sent), or nothing when the origin is this node (reply_nothing).
void do_getconnections(const std::string& origin, ClientSocket& link, CliParser& parser, AgentSession& session,
                       int& reply_kind, std::string& answer);

// Server: `status` "ok" stores `rest` as the storage connection text;
// "failure" makes `rest` the answer.
void do_connections(const std::string& status, const std::string& rest, std::string& answer);

// Storage (or mount) host: refreshes the plan ("any": when the storage
// changed, "now": always, "list": the units of `units` for `method`) and
// sends "cloneable ok ..." (or "none"/"failure ...") to `origin`.
void do_getcloneable(const std::string& origin, const std::string& mode, const std::string& method,
                     const std::string& units, ClientSocket& link, CliParser& parser, AgentSession& session,
                     int& reply_kind, std::string& answer);

// Server: rebuilds the plan rows, subsys_units and the storage host entry
// from a "... cloneable ok|none|failure ..." command line.
void do_cloneable(const std::string& line, std::string& answer);

// The "cloneable ok " message body after the command word: pair id, label
// (+ "&-&ccl"), support word and one record per planned unit.
std::string cloneable_message();

// One plan row as a record of ten "&"-joined fields, and back; false for a
// record whose row index is not 0..127 or that lacks fields.
std::string encode_plan_record(int row, const UnitPlan& plan);
bool decode_plan_record(const std::string& record, int& row, UnitPlan& plan);

}  // namespace zov
