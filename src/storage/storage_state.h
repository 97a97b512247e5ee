// Process-wide storage picture: the controllers' identity, the per-unit
// states of the last inventory, the free-disk reservations and the
// replication plan. Written and read on the main thread (the main loop and
// the job script executor), one command at a time.
#pragma once

#include <array>
#include <mutex>
#include <string>

#include "controller/cli_parser.h"

namespace zov {

// Container type codes of the unit table's container_type.
enum ContainerType { unknown = 0, jbod = 1, mirrorset = 2, stripeset = 3, stripemirror = 4, raidset = 5, concat = 6 };

// Controller identity.
extern std::string firmware_support;   // "none", "clone", "clone_snap" (or the allowsupport word)
extern std::string firmware_family;    // first 3 characters of the firmware version
extern bool multibus;                  // multibus failover: preferred paths matter
extern std::string subsystem_pair_id;  // both controllers' serial numbers, ordered; "none"
extern std::string subsystem_label;    // "SN:a&-&SN:b_RQX&-&" + version prefix; "none"
extern std::string connection_text;    // this node's storage connections, one line

// Per unit row of the parser's unit table, from the last inventory.
struct UnitState {
    int preferred = 0;    // has a preferred path (always, unless multibus)
    int online = 0;       // running and not inoperative
    int online_this = 0;  // online to this controller
    std::string access;   // host access entries, each + " ", "_" as "!u!", "&" as "!a!"
    int recon = 0;        // a raidset that is reconstructing
    int concatset = 0;
    int drm = 0;          // takes part in remote copy
    int drm_target = 0;   // the target side of a remote copy
};
extern std::array<UnitState, max_units> unit_states;

// Per disk row of the parser's disk table: picked for a replica by the
// current eligibility run. Moves with its row when the disks are sorted.
extern std::array<int, max_devices> disk_reserved;

// The replication plan of one unit row.
struct UnitPlan {
    std::string unit_name;  // "" when the row has no unit or was not examined
    int container_type = 0;
    long long size = 0;
    std::string access;
    int online_this = 0;
    std::string members;       // member names, each + " " (escaped)
    std::string member_text;   // compact container description
    std::string target_disks;  // free disks reserved for the replica, each + " "
    std::string reason_tags;   // "" when the unit can be replicated
};
extern std::array<UnitPlan, max_units> unit_plans;

extern std::string subsys_units;  // every unit: name + tags + " "
extern std::string unit_list;     // " d1 d2 ": names without tags, lower case

// What the last inventory could not hold (more units or disks than its
// tables), for the log and the storage page; "" when it held everything.
// Main thread.
extern std::string tables_full;

// Storage texts that the console's pages show and the inventory exchange
// rewrites: the console's request threads read them while the main thread
// writes them, so every access holds page_data_mutex.
extern std::mutex page_data_mutex;
extern std::string cspp;             // the storage host's firmware support word
extern std::string cloneable_units;  // units replicable by some method, with tags

}  // namespace zov
