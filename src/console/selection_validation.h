// The check of a job's selection before it is saved or revalidated: a
// replication method, units that allow it, a mount host connected to the
// same subsystem with enough free unit numbers on its connection, one drive
// letter per unit; and the unit and host choices of the job form. Reads the
// current job, the plan rows and the console's SAN connection list; writes
// the job's method and mount-on connection (mount_connection of
// jobs/script_generation.h). Main thread.
#pragma once

#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Checks the current job's selection against the form's method
// (`form_method`, raw). `error` is "" on success, else the first refusal
// ("- NO REPLICATION METHOD SELECTED", ...). On success the selected units
// are planned for the method (the storage host reserves their disks).
void validate_selection(std::string& error, const std::string& form_method, CliParser& parser,
                        AgentSession& session, ClientSocket& link);

// Plans the selected `units` for `method` at the storage host (the console's
// "list" refresh), the console's unit list left as it was.
void plan_selected_units(const std::string& method, const std::string& units);

// Rebuilds the job form's choices: select_clone_units from cloneable_units
// and the mount-host options from the SAN connections.
void update_create_info();

}  // namespace zov
