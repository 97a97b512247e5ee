// Controller identity and host connections: which controller pair this is
// (serial numbers, firmware and what it supports), whether its command
// console LUN and SCSI-3 mode are on, the host connections it knows, and
// this host's own Fibre Channel adapters. Results go to storage_state.h.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"

namespace zov {

// Identifies the controllers ("show this", "show other") and sets
// firmware_support, firmware_family, multibus, subsystem_pair_id and
// subsystem_label. Unsupported firmware clears agent_seen. `error` is the
// error of the last command run. Does nothing without agent_seen.
void check_firmware(std::string& error, CliParser& parser, AgentSession& session);

// Whether SCSI-3 mode and the command console LUN are on; both on also sets
// ccl_required. Both false without agent_seen.
void check_ccl(bool& scsi3, bool& ccl, CliParser& parser, AgentSession& session);

// This node's connection text: host name, pair id, one entry per online host
// connection ("name_os_offset_adapter_c&"), the adapters; lower case.
void build_connection_text(CliParser& parser, AgentSession& session, std::string& text);

// The adapters' world-wide ids, each "wwid_name&"; "none_0" when none.
std::string read_host_wwids(bool verbose);

}  // namespace zov
