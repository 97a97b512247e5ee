// The simulated array: one dual-controller subsystem with its disks,
// storagesets, units and host connections, plus what the simulated agent
// keeps (authorised level, injected faults). Plain data; the controller
// commands (controller_cli.h) change it and the state store saves it as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "image_action.h"

namespace zov::sim {

struct Controller {
    std::string serial;
    std::string firmware = "V86P-0";
    std::string hardware = "E05";
    bool present = true;

    bool operator==(const Controller&) const = default;
};

// A physical disk. Its name encodes where it sits: DISKpttll (port, target, LUN).
struct Disk {
    std::string name;
    int port = 1;
    int target = 0;
    int lun = 0;
    std::int64_t size = 0;  // blocks
    bool initialized = false;
    int partitions = 0;     // 0: whole; N: cut into N partitions, each a unit's
    bool misconfigured = false;  // listed with a complaint under its row

    bool operator==(const Disk&) const = default;
    // What a unit on this disk holds: the disk, or one partition of it.
    std::int64_t unit_size() const { return partitions > 0 ? size / partitions : size; }
};

// One member of a storageset. Only mirrorset members reconstruct.
struct Member {
    std::string name;                       // a disk, or a mirrorset inside a stripeset
    bool reconstructing = false;
    double recon_start = 0;                 // wall-clock seconds when the copy began

    bool operator==(const Member&) const = default;
};

struct Container {
    std::string name;
    std::string type;                       // "mirrorset", "stripeset", "raidset", "concatset"
    std::vector<Member> members;            // in member order
    int membership = 0;                     // mirrorsets: nominal member count
    std::string policy;                     // "BEST_PERFORMANCE", "BEST_FIT", "" (no policy)
    std::int64_t size = 0;                  // blocks, fixed when the storageset is made
    int chunksize = 128;
    bool initialized = false;

    bool operator==(const Container&) const = default;
};

struct Unit {
    std::string name;                       // D0..D199
    std::string uses;                       // the disk or storageset behind it
    int partition = 0;                      // 1..N: the partition of a partitioned disk it takes
    bool access_all = true;
    std::vector<std::string> access;        // connection names when not all
    std::string preferred;                  // "", "this", "other"
    std::string online_to = "this";
    bool run = true;
    bool inoperative = false;
    bool writeback_cache = true;
    bool read_cache = true;
    std::string snapshot;                   // the snapshot unit taken of this unit
    std::string snapshot_of;                // the unit this one is a snapshot of
    bool size_known = true;                 // false: its answers say "Size: NOT AVAILABLE"
    // Remote copy, shown only: "initiator" or "target" of the remote copy
    // set `remote_set`; a unit that is the write history log of a set
    // names it in `history_of`.
    std::string remote;
    std::string remote_set;
    std::string history_of;

    bool operator==(const Unit&) const = default;
};

struct Connection {
    std::string name;
    std::string os = "WINNT";
    std::string controller = "this";
    int port = 1;
    std::string address;
    bool online = true;
    int offset = 0;
    std::string adapter;                    // WWID, 16 hexadecimal digits, upper case
    std::string host_id;

    bool operator==(const Connection&) const = default;
};

// An injected failure: the next `remaining` requests (0: every one) whose
// command starts with `prefix` fail instead of running ("lost": run, but
// their answer is never sent).
struct Fault {
    std::string kind;                       // "error", "agent", "empty", "drop", "lost", "split"
    std::string prefix;                     // lower case
    std::string code;                       // "error": the controller's error code
    int remaining = 1;
    int after = 0;                          // matching requests it lets pass before it fires

    bool operator==(const Fault&) const = default;
};

struct Subsystem {
    std::string name = "subsys1";
    Controller this_controller{"ZG80900001"};
    Controller other_controller{"ZG80900002"};
    std::string scsi_mode = "SCSI-3";
    bool ccl = true;
    std::string failover = "transparent";   // or "multibus"
    double rate = 200000;                   // reconstruction, blocks per (scaled) second
    std::vector<Disk> disks;
    std::vector<Container> containers;
    std::vector<Unit> units;
    std::vector<Connection> connections;
    std::vector<Fault> faults;
    int agent_level = 2;                    // the level the agent authorises
    // What the commands since the last save did to the blocks; carried out
    // and emptied by the save, never stored.
    std::vector<ImageAction> image_actions;
    // Disk texts of a state file written before units held blocks (once).
    std::vector<std::pair<std::string, std::string>> legacy_texts;

    Disk* find_disk(const std::string& name);
    Container* find_container(const std::string& name);
    Unit* find_unit(const std::string& name);
    Connection* find_connection(const std::string& name);
    // True when a disk, storageset, unit or connection has that name.
    bool name_in_use(const std::string& name);
    // The storageset or unit that uses `name` (disk or storageset), "" if free.
    std::string user_of(const std::string& name);
    // The units on a disk's partitions, in the order they were made.
    std::vector<std::string> partition_units(const std::string& disk) const;
    // The lowest partition of `disk` that no unit takes (0: none is free).
    int free_partition(const Disk& disk) const;
};

// JSON form of the whole subsystem (the state file's content) and of its parts.
void to_json(nlohmann::json& j, const Subsystem& s);
void from_json(const nlohmann::json& j, Subsystem& s);
// The subsystem's own fields, its lists left out.
nlohmann::json subsystem_scalars(const Subsystem& s);
void to_json(nlohmann::json& j, const Controller& c);
void to_json(nlohmann::json& j, const Disk& d);
void to_json(nlohmann::json& j, const Member& m);
void to_json(nlohmann::json& j, const Container& c);
void to_json(nlohmann::json& j, const Unit& u);
void to_json(nlohmann::json& j, const Connection& c);
void to_json(nlohmann::json& j, const Fault& f);

// Upper case copy (names are kept upper case; commands are case-insensitive).
std::string upper(std::string text);
std::string lower(std::string text);

}  // namespace zov::sim
