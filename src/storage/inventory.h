// The subsystem inventory: every unit the controllers present, the container
// behind it and its size, the per-unit states that decide whether it can be
// replicated (storage_state.h), and the disks in the order new replica
// members are picked. All from show commands parsed into the CliParser.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"

namespace zov {

// Clears and retakes the whole inventory. Failures are logged; a failed
// "show dev full" leaves it empty.
void get_basic(CliParser& parser, AgentSession& session);

// Runs "show NAME" and sets the unit row's states and partition flag.
void read_unit_details(const std::string& unit_name, int row, CliParser& parser, AgentSession& session);

// The first disk row named `name`, or nullptr.
// The connections a unit's "show UNIT" answer gives access to, lower-cased
// and escaped as the console carries them, each followed by a blank ("all "
// for every connection, "" for none).
std::string unit_access_words(const std::string& show_answer);

const DeviceRow* find_disk(const CliParser& parser, const std::string& name);

// Orders the disk table: empty and partitioned disks last, the others by
// ascending size, equal sizes by the target digits of their names.
void sort_disks(CliParser& parser);

}  // namespace zov
