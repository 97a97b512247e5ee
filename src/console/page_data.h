// The console's page data: texts that the console's pages show of the live
// system, rebuilt by the storage refresh on the main thread and read by the
// request threads. The storage texts cspp and cloneable_units live in
// storage_state.h (the inventory exchange below the console rewrites them);
// they, and the texts here, are guarded by page_data_mutex. The SAN
// connection list and the mount-host options live in nodelink/link_state.h
// under console_lists_mutex, since a lost client is taken out of them there.
// The pages show the storage texts as the last complete refresh published
// them (storage_picture.h), not these working texts, once there is one.
#pragma once

#include <array>
#include <string>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"
#include "nodelink/link_state.h"
#include "storage/storage_state.h"

namespace zov {

extern std::string view_subsys;         // "subsys[0] = 'label'\n"
extern std::string storv_subsys1;       // the storage view: three array lines per unit
extern std::string sanv_subsys1;        // the SAN view: three array lines per shown connection
extern std::string select_clone_units;  // the job form's units: "select_clone_units[i]=' unit '\n"

// The job the console last started, with what its monitor shows once the
// job has ended: its application server, mount host and who started it.
// Under page_data_mutex.
struct ConsoleRun {
    std::string job, source, destination, started_by;
};
extern ConsoleRun last_console_run;
void record_console_run(const std::string& job, const std::string& source, const std::string& destination,
                        const std::string& started_by);
ConsoleRun console_run();

// The node link, the parser and the agent session of the main run, which the
// refreshes use; handed over once at start-up before any refresh (main
// thread). Without them a refresh asks no node and no controller.
void attach_console(ClientSocket& link, CliParser& parser, AgentSession& session);
void detach_console();

// Rebuilds the console's storage and SAN views and the navigation tree, and
// publishes them as the pages' storage picture. `mode` "any": from the
// current inventory (retaken when the storage changed); "now": retaken
// first. Main thread.
void refresh_storage(const std::string& mode);

// Asks the storage host for its plan ("getcloneable " + mode; mode "any",
// "now" or "list METHOD UNITS") and, for "any" and "now", rebuilds the
// storage view and cloneable_units. Main thread.
void refresh_subsystem_units(const std::string& mode);

// Rebuilds san_connections from every correspondent node's connections, and
// the SAN view. Main thread.
void refresh_san();

// The steps of refresh_san, for one node's connection text `text` ("node
// pair entry&entry& adapter_name&"): its connections added to `entries`
// from the free index `k` on (a connection already listed is not added
// again; a node without storage access adds its adapters), and its adapters
// named as the owners of the entries that show them. Then, for all nodes,
// an entry without an owner takes the owners of the entries with its
// adapter.
using SanEntries = std::array<std::string, san_connection_slots>;
void add_san_connections(const std::string& h, const std::string& text, SanEntries& entries, int& k);
void fill_san_owners(SanEntries& entries);

// In `text`, "to:" + a connection name + " " becomes "to:" + the node that
// owns the connection, for every SAN entry that names its node.
void replace_connection_names(std::string& text);

// The three storage view lines of plan row `row`, listed as unit `n`, for
// the firmware support word `support`; `replicable` tells whether any
// method says "yes".
std::string storage_view_lines(int n, int row, const std::string& support, bool& replicable);

}  // namespace zov
