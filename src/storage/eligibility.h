// Replication eligibility: whether a unit can be cloned (a new mirror member
// on a free disk, split off; or a member of a mirror of three or more) or
// snapshot (a snapshot unit on free disks), why not (reason tags such as
// "(raid-3/5)"), and which free disks a replica would use. Results are the
// plan rows of storage_state.h.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"

namespace zov {

// Fills the plan of unit row `row`, reserving free disks. 1 when the unit
// can be replicated (no reason tags), else 0 (also for a row without a
// unit). Only `method` "clone" lets a mirror of three or more members go
// without new disks.
int check_cloneable(int row, const std::string& method, CliParser& parser, AgentSession& session);

// Retakes the inventory and classifies every unit with all free disks
// available; fills subsys_units and rewrites this host's storage entry.
void build_unit_list(CliParser& parser, AgentSession& session);

// Checks the units a job selected, together (they share the free disks).
// `error` is "" when all can be replicated by `method`, "- UNIT NOT FOUND",
// or "- CANNOT CLONE ALL SELECTED UNITS" followed by the refused unit's tags.
void make_cloneable_list(CliParser& parser, AgentSession& session, const std::string& units,
                         const std::string& method, std::string& error);

// Removes every reason tag from `text`.
void strip_reason_tags(std::string& text);

// Adds the names of `new_units` (tags dropped, lower case) missing from
// `list`, a " d1 d2 " list.
void update_unit_list(const std::string& new_units, std::string& list);

// What the console shows for a unit in each replication column: "yes" or a
// refusal text from its tags, its container type and the firmware support.
struct ReplicationTexts {
    std::string clone = "yes";
    std::string snapshot = "yes";
    std::string peer = "yes";
};
ReplicationTexts replication_texts(const std::string& reason_tags, int container_type,
                                   const std::string& support);

}  // namespace zov
