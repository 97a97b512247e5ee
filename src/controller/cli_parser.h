// The one parser of controller answers: classifies every answer by a short
// status word and keeps the tables of the last answers of each kind (units,
// disks, one container, host connections) and the firmware version. Tables
// have fixed capacities; a value longer than its field is cut. Created once
// at start-up and passed by reference; main thread only.
#pragma once

#include <array>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace zov {

// What the service holds of the array: units D0 to D199, and every disk
// name the array's DISKpttll format gives (6 ports, 16 targets, 8 LUNs).
constexpr int max_units = 200;
constexpr int max_devices = 768;
constexpr int max_members = 24;
constexpr int max_connections = 128;

// Stores `value` in a text field of `capacity` characters, cutting it.
void assign_field(std::string& field, const std::string& value, std::size_t capacity);

struct UnitRow {
    static constexpr std::size_t name_capacity = 9;
    std::string name;                   // "Unitname"
    long long size = 0;                 // "Size" in blocks; -1 for "NOT"
    int container_type = 0;             // 0..6, set by the inventory
    std::string container_name;         // "Unituses"
    std::string current_snapshot_unit;  // "Current_Snapshot_Unit"
    std::string snapshoted_unit;        // "Snapshoted_Unit"
    int partitioned = 0;                // "Partition" = "Partitions:"
};

struct DeviceRow {
    static constexpr std::size_t name_capacity = 9;
    std::string name;      // "Diskname" / "device_name"
    std::string used_by;   // "UsedBy" / "unit_name"
    long long size = 0;    // "Size" / "size"; -1 for "NOT"
    int partitioned = 0;   // "Partition" = "Partitions:"
};

struct ContainerInfo {
    static constexpr std::size_t name_capacity = 19;
    static constexpr std::size_t member_capacity = 9;
    std::string name;  // "container_name"
    int type = 0;      // jbod 1, mirrorset 2, stripeset 3, stripemirror 4, raidset 5, else 0
    int state = 0;     // NORMAL 1, RECON 2, REDUCED 3, INOP 4, else 0
    long long size = 0;  // "container_size"; -1 for "NOT"
    int member_count = 0;  // "member_state" pairs
    std::array<std::string, max_members> members;  // "member" pairs in order
};

struct ConnectionRow {
    static constexpr std::size_t name_capacity = 29;
    static constexpr std::size_t os_capacity = 14;
    static constexpr std::size_t controller_capacity = 10;
    static constexpr std::size_t status_capacity = 17;
    static constexpr std::size_t adapter_id_capacity = 19;
    std::string Name;
    std::string OS;
    std::string Controller;
    std::string Status;
    int Offset = 0;
    std::string AdapterId;  // the part behind "=" when the value holds one after its first character
};

class CliParser {
public:
    // Empty tables, counts 0, status "". `rules_dir` holds "shoThisRules.txt"
    // (the program directory, with its trailing "/").
    CliParser(const std::string& rules_dir, const std::string& command);
    CliParser(const CliParser&) = delete;
    CliParser& operator=(const CliParser&) = delete;

    // The command whose rules and answer come next.
    void set_command(const std::string& command);

    // Loads the rule set for `command`; false when the rules file cannot be
    // opened.
    bool load_rules();

    // Classifies `answer` for `command` into `status` and, for the show
    // commands, fills the tables from the pairs that the rules pick out of
    // it. The tables change only when the parse succeeds (status ""); a
    // listing replaces its table whole (rows beyond the capacity are not
    // stored), "show NAME" updates the row of that disk or unit, or the
    // container. Never throws: a fault gives "XCLI".
    void parse_answer(const std::string& answer);

    // "" parsed (or nothing to parse); a 4-character controller error code;
    // "WARN", "CRIT", "INFO"; "XCLI" the answer had not the expected form;
    // "NoDv", "NoUn", "NoCo" the controller reported an empty table.
    std::string status;
    std::string command;
    std::string rules_dir;
    std::vector<std::string> rules;
    std::string firmware_selector;  // compared with the rules' "if" lines
    std::string firmware_version;   // "FWVersion" of "show this"

    std::array<UnitRow, max_units> units;
    int unit_count = 0;
    int units_listed = 0;  // rows of the last unit listing, also those past the table
    std::array<DeviceRow, max_devices> devices;
    int device_count = 0;
    int devices_listed = 0;  // rows of the last device listing, also those past the table
    ContainerInfo container;
    std::array<ConnectionRow, max_connections> connections;  // rows with a Name are filled

private:
    // The rule set of `section` into `rules`: from the file, or from the
    // sections already read while the file is unchanged (every command loads
    // its rules, and reading the file is most of a parse's time). The result
    // of load_rule_section.
    int load_section(const std::string& section);

    // The file as last read (modification time, size, inode) and the
    // sections read from it, by section and firmware selector.
    struct FileStamp {
        long long modified_ns = -1;
        long long size = -1;
        unsigned long long inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    FileStamp rules_stamp_;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> rule_cache_;

    // The whole parse; may throw (parse_answer turns that into "XCLI").
    void parse(const std::string& answer);
    // One named object: looks the name up among the disks, then the units.
    void parse_named_object(const std::string& answer);
};

}  // namespace zov
