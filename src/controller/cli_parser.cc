#include "controller/cli_parser.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "controller/cli_record_reader.h"
#include "controller/rules_interpreter.h"
#include "text/text_utils.h"

namespace zov {

namespace {

const char* const rules_file_name = "shoThisRules.txt";

// The empty-table text that a listing answer for `command` may hold, and the
// status it gives; "" when the command is not a parsed listing.
struct EmptyTable {
    const char* text;
    const char* status;
};

EmptyTable empty_table_for(const std::string& command) {
    if (command == "show this" || command == "show other") return {"", ""};
    if (command == "show device" || command == "show dev full") return {"No devices", "NoDv"};
    if (command == "show units" || command == "show units " || command == "show units full" ||
        command == "show units full ") {
        return {"No LUNs", "NoUn"};
    }
    if (command == "show conn") return {"No connections", "NoCo"};
    if (command.size() > 4 && command.compare(0, 4, "show") == 0) return {"No LUNs", "NoUn"};
    return {"", ""};
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string first_word(const std::string& line) {
    std::size_t position = 0;
    return get_word(line, position);
}

// A count of blocks: "NOT" (the controller knows no size) is -1, anything
// that is not a number 0.
long long block_count(const std::string& value) {
    if (value == "NOT") return -1;
    return std::strtoll(value.c_str(), nullptr, 10);
}

int small_number(const std::string& value) {
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

int clamped_count(int count, int capacity) { return count < 0 || count > capacity ? 0 : count; }

int container_type_code(const std::string& value) {
    if (value == "jbod") return 1;
    if (value == "mirrorset") return 2;
    if (value == "stripeset") return 3;
    if (value == "stripemirror") return 4;
    if (value == "raidset") return 5;
    return 0;
}

// The controller spells the states out in full; the short forms are the
// names the codes were made for.
int container_state_code(const std::string& value) {
    if (value == "NORMAL") return 1;
    if (value == "RECON" || value == "RECONSTRUCTING") return 2;
    if (value == "REDUCED") return 3;
    if (value == "INOP" || value == "INOPERATIVE") return 4;
    return 0;
}

// One parse in progress: the answer, its record reader and the pairs in the
// order the rules produced them. Runs on the answer share the walk's cursor;
// runs on a record start at the record's own position 0.
struct Walk {
    Walk(const std::string& answer, const RuleList& rule_set)
        : text(answer), reader(answer), rules(rule_set) {}

    bool inside(int position) const { return position >= 0 && position < size(); }
    int size() const { return reader.size(); }
    std::string read(int& at, int n, const StopWords& stop_words = {}, char mode = ' ') const {
        return reader.read(at, n, stop_words, mode);
    }

    bool run_on_answer(const RuleList& list, int& counter) {
        return run_rules(text, list, counter, pairs, cursor, find_result);
    }
    bool run_on_record(const std::string& record, const RuleList& list, int& counter) {
        int record_cursor = 0;
        return run_rules(record, list, counter, pairs, record_cursor, find_result);
    }
    // The header rules: from the first line up to the first "repeat", "stop"
    // or "blank?", on the whole answer from position 0.
    bool run_header_rules() {
        int counter = 0;
        cursor = 0;
        return run_on_answer(rules, counter);
    }
    RuleList row_rules() const {
        RuleList rows;
        split_row_rules(rules, rows);
        return rows;
    }

    const std::string& text;
    RecordReader reader;
    const RuleList& rules;
    RulePairs pairs;
    int cursor = 0;
    int find_result = 0;
};

// ---- the walks: each fills walk.pairs and gives false for "XCLI" ----------

bool walk_controller(Walk& walk) {
    int counter = 0;
    walk.cursor = 0;
    return walk.run_on_answer(walk.rules, counter);
}

// "show device", "show units" (records of one line) and "show units full"
// (a unit's block up to and including its "Geometry" line).
bool walk_listing(Walk& walk, const StopWords& stop_words, char mode) {
    if (!walk.run_header_rules()) return false;
    const RuleList row_rules = walk.row_rules();
    while (walk.inside(walk.cursor)) {
        const std::string record = walk.read(walk.cursor, 1, stop_words, mode);
        if (walk.cursor < 0) {
            walk.cursor = walk.size();
            break;
        }
        if (is_table_row(record)) {
            int counter = 0;
            if (!walk.run_on_record(record, row_rules, counter)) return false;
        } else if (is_short_non_blank(record)) {
            return false;
        } else {
            walk.cursor += 1;
        }
    }
    return true;
}

// "show dev full": a record is one device's row with the lines under it. A
// look-ahead cursor runs over the same entries so that a misconfigured
// device is passed over whole.
bool walk_full_device_listing(Walk& walk) {
    static const StopWords device_words = {"disk",   "tape",   "cdrom",      "logdisk",
                                           "optical", "loader", "passthrough"};
    if (!walk.run_header_rules()) return false;
    const RuleList row_rules = walk.row_rules();
    int look_ahead = walk.cursor;
    while (walk.inside(walk.cursor)) {
        const std::string ahead = walk.read(look_ahead, 2, device_words, '-');
        const std::string record = walk.read(walk.cursor, 1, device_words, '-');
        if (walk.cursor < 0) {
            walk.cursor = walk.size();
            break;
        }
        if (contains(ahead, "Misconfigured")) {
            walk.cursor = look_ahead;
        } else if (is_table_row(record)) {
            int counter = 0;
            if (!walk.run_on_record(record, row_rules, counter)) return false;
            const std::string entry = walk.read(walk.cursor, 2, device_words, '-');
            if (contains(entry, "Misconfigured")) {
                walk.cursor += 1;
            } else if (walk.cursor < 0) {
                walk.cursor = walk.size();
            } else if (!walk.run_on_record(entry, row_rules, counter)) {
                return false;
            }
        } else if (is_short_non_blank(record)) {
            return false;
        } else {
            walk.cursor += 1;
        }
    }
    return walk.cursor >= 0;
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An empty address column lets the address rule read the status word.
bool is_status_word(const std::string& value) {
    return !all_digits(value) &&
           (value == "offline" || value == "OL" || value == "OL this" || value == "OL other");
}

// "show conn": the row rules run on the answer itself, in three pieces per
// connection (up to the address, the status, the rest).
bool walk_connections(Walk& walk) {
    if (!walk.run_header_rules()) return false;
    const RuleList row_rules = walk.row_rules();
    // Reads the word behind a bare "OL": the controller it is online to.
    static const RuleList status_rest = {"assign StatusTemp", "stop"};
    while (walk.inside(walk.cursor) && walk.size() - walk.cursor >= 81) {
        const int pass_start = walk.cursor;
        int counter = 0;
        if (!walk.run_on_answer(row_rules, counter)) return false;
        if (!walk.pairs.empty() && walk.pairs.back().name == "Address" &&
            is_status_word(walk.pairs.back().value)) {
            walk.cursor = walk.cursor >= 8 ? walk.cursor - 8 : 0;
            walk.pairs.back().value.clear();
        }
        if (!walk.inside(walk.cursor)) return false;
        if (!walk.run_on_answer(row_rules, counter)) return false;
        if (!walk.pairs.empty() && walk.pairs.back().name == "Status" && walk.pairs.back().value == "OL") {
            const std::size_t status_at = walk.pairs.size() - 1;
            int rest_counter = 0;
            if (!walk.run_on_answer(status_rest, rest_counter)) return false;
            if (walk.pairs.size() > status_at + 1 && walk.pairs.back().name == "StatusTemp") {
                const std::string rest = walk.pairs.back().value;
                walk.pairs.pop_back();
                walk.pairs[status_at].value += " " + rest;
            }
        }
        if (!walk.inside(walk.cursor)) return false;
        if (!walk.run_on_answer(row_rules, counter)) return false;
        // Rules that do not move the cursor would read the same row for ever.
        if (walk.cursor >= 0 && walk.cursor <= pass_start) return false;
    }
    return true;
}

// The device row of a "show <device>" answer is read by the rules from this
// line of the section on.
constexpr int device_row_rule = 7;

bool walk_named_device(Walk& walk) {
    int counter = 0;
    walk.cursor = 0;
    if (!walk.run_on_answer(walk.rules, counter)) return false;
    if (walk.find_result < 0) return false;
    if (!walk.run_on_answer(walk.rules, counter)) return false;
    if (!walk.inside(walk.cursor)) {
        walk.cursor = walk.size();
        return true;
    }
    const std::string record = walk.read(walk.cursor, 1);
    if (!walk.inside(walk.cursor)) {
        walk.cursor = walk.size();
    } else if (contains(record, "Misconfigured")) {
        walk.cursor += 1;
    } else if (is_table_row(record)) {
        int row_counter = device_row_rule;
        if (!walk.run_on_record(record, walk.rules, row_counter)) return false;
        const std::string details = walk.read(walk.cursor, 6);
        if (contains(details, "Misconfigured")) {
            walk.cursor += 1;
        } else if (walk.cursor < 0) {
            walk.cursor = walk.size();
        } else if (!walk.run_on_record(details, walk.rules, row_counter)) {
            return false;
        }
    } else if (is_short_non_blank(record)) {
        return false;
    } else {
        walk.cursor += 1;
    }
    return walk.cursor >= 0;
}

bool walk_named_unit(Walk& walk) {
    int counter = 0;
    walk.cursor = 0;
    if (!walk.run_on_answer(walk.rules, counter)) return false;
    if (walk.find_result < 0) return false;
    if (!walk.run_on_answer(walk.rules, counter)) return false;
    while (walk.inside(walk.cursor)) {
        const std::string record = walk.read(walk.cursor, 1);
        if (walk.cursor < 0) {
            walk.cursor = walk.size();
        } else if (is_table_row(record)) {
            if (!walk.run_on_record(record, walk.rules, counter)) return false;
            if (!walk.run_on_answer(walk.rules, counter)) return false;
            walk.cursor = walk.size();
        } else if (is_short_non_blank(record)) {
            return false;
        } else {
            walk.cursor += 1;
        }
    }
    return true;
}

// Removes the row rules up to and including their next "stop" line; the
// number of lines the main counter moves on to stay beside them (at least 1).
int drop_row_rule_block(RuleList& row_rules) {
    std::size_t end = 0;
    while (end < row_rules.size() && first_word(row_rules[end]) != "stop") ++end;
    const std::size_t removed = end < row_rules.size() ? end + 1 : row_rules.size();
    row_rules.erase(row_rules.begin(), row_rules.begin() + static_cast<long>(removed));
    return removed > 0 ? static_cast<int>(removed) : 1;
}

// Row rules for the container's first row start at 0, those for the lines
// naming further members at this one.
constexpr int member_row_rule = 5;

// "show <container>": the rows naming the members, the switches and state
// read from the answer, then the member state lines and the size line.
bool walk_named_container(Walk& walk) {
    RuleList row_rules = walk.row_rules();
    int counter = 0;
    walk.cursor = 0;
    if (!walk.run_on_answer(walk.rules, counter)) return false;
    bool found = walk.find_result > 0;
    if (!walk.run_on_answer(walk.rules, counter)) return false;
    found = found || walk.find_result > 0;
    if (!found) return false;
    if (!walk.run_on_answer(walk.rules, counter)) return false;

    // The rows that name the members, up to the first detail line.
    bool first_row_read = false;
    while (true) {
        if (!walk.inside(walk.cursor)) return false;
        const std::string record = walk.read(walk.cursor, 1);
        if (walk.cursor < 0) return false;
        if (contains(record, "Switches") || contains(record, "State") || contains(record, "Size")) break;
        if (!first_row_read) {
            if (is_table_row(record)) {
                first_row_read = true;
                int row_counter = 0;
                if (!walk.run_on_record(record, row_rules, row_counter)) return false;
            } else {
                walk.cursor += 1;
            }
        } else if (!record.empty()) {
            int row_counter = member_row_rule;
            if (!walk.run_on_record(record, row_rules, row_counter)) return false;
        } else {
            walk.cursor += 1;
        }
    }
    if (!walk.inside(walk.cursor)) return false;

    // The main rules go on behind the member-row rules, on the answer.
    counter += drop_row_rule_block(row_rules);
    counter += drop_row_rule_block(row_rules);
    counter += 1;
    if (!walk.run_on_answer(walk.rules, counter)) return false;

    // The lines up to the size line, each with the next row rules.
    std::string record;
    while (true) {
        record = walk.read(walk.cursor, 1);
        if (!walk.inside(walk.cursor) || contains(record, "Size:")) break;
        if (!record.empty()) {
            int row_counter = 0;
            if (!walk.run_on_record(record, row_rules, row_counter)) return false;
        } else {
            walk.cursor += 1;
        }
    }
    if (!walk.inside(walk.cursor)) return false;

    // The size line and what follows it, with the main rules.
    counter += drop_row_rule_block(row_rules);
    while (!starts_with(record, "Size:") && walk.inside(walk.cursor)) {
        if (!record.empty()) {
            if (!walk.run_on_record(record, walk.rules, counter)) return false;
        } else {
            walk.cursor += 1;
        }
        record = walk.read(walk.cursor, 1);
    }
    return true;
}

// ---- pairs to rows ---------------------------------------------------------

template <typename Row, std::size_t capacity>
struct Table {
    std::array<Row, capacity> rows{};
    int count = 0;
    int seen = 0;  // rows closed, stored or not
    Row current{};
    // Closes the current row; rows beyond the capacity are counted, not stored.
    void close() {
        ++seen;
        if (count < static_cast<int>(capacity)) rows[static_cast<std::size_t>(count++)] = current;
        current = Row{};
    }
};

using DeviceTable = Table<DeviceRow, max_devices>;
using UnitTable = Table<UnitRow, max_units>;
using ConnectionTable = Table<ConnectionRow, max_connections>;

DeviceTable devices_from_pairs(const RulePairs& pairs, bool full) {
    DeviceTable table;
    for (const RulePair& pair : pairs) {
        DeviceRow& row = table.current;
        if (pair.name == "Diskname") {
            assign_field(row.name, pair.value, DeviceRow::name_capacity);
        } else if (pair.name == "UsedBy") {
            assign_field(row.used_by, pair.value, DeviceRow::name_capacity);
            if (!full) table.close();
        } else if (full && pair.name == "Partition") {
            if (pair.value == "Partitions:") row.partitioned = 1;
        } else if (full && pair.name == "Size") {
            row.size = block_count(pair.value);
            table.close();
        }
    }
    return table;
}

// Unit fields shared by the full listing and "show <unit>"; true when the
// pair was one of them.
bool apply_unit_pair(UnitRow& row, const RulePair& pair) {
    if (pair.name == "Unitname") {
        assign_field(row.name, pair.value, UnitRow::name_capacity);
    } else if (pair.name == "Unituses") {
        assign_field(row.container_name, pair.value, UnitRow::name_capacity);
    } else if (pair.name == "Current_Snapshot_Unit") {
        assign_field(row.current_snapshot_unit, pair.value, UnitRow::name_capacity);
    } else if (pair.name == "Snapshoted_Unit") {
        assign_field(row.snapshoted_unit, pair.value, UnitRow::name_capacity);
    } else {
        return false;
    }
    return true;
}

UnitTable units_from_pairs(const RulePairs& pairs, bool full) {
    UnitTable table;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const RulePair& pair = pairs[i];
        UnitRow& row = table.current;
        if (!full) {
            if (pair.name == "Unitname") {
                assign_field(row.name, pair.value, UnitRow::name_capacity);
            } else if (pair.name == "Unituses") {
                assign_field(row.container_name, pair.value, UnitRow::name_capacity);
            } else if (pair.name == "Unitusedby") {
                table.close();
            }
            continue;
        }
        if (pair.name == "preferred_path") {
            i += 1;  // the pair behind it belongs to the preferred path
        } else if (pair.name == "Size") {
            row.size = std::strtoll(pair.value.c_str(), nullptr, 10);
            table.close();
        } else {
            apply_unit_pair(row, pair);
        }
    }
    return table;
}

ConnectionTable connections_from_pairs(const RulePairs& pairs) {
    ConnectionTable table;
    for (const RulePair& pair : pairs) {
        ConnectionRow& row = table.current;
        if (pair.name == "Name") {
            assign_field(row.Name, pair.value, ConnectionRow::name_capacity);
        } else if (pair.name == "OS") {
            assign_field(row.OS, pair.value, ConnectionRow::os_capacity);
        } else if (pair.name == "Controller") {
            assign_field(row.Controller, pair.value, ConnectionRow::controller_capacity);
        } else if (pair.name == "Status") {
            assign_field(row.Status, pair.value, ConnectionRow::status_capacity);
        } else if (pair.name == "Offset") {
            row.Offset = small_number(pair.value);
        } else if (pair.name == "AdapterId") {
            const std::size_t equals = pair.value.find('=', 1);
            assign_field(row.AdapterId, equals == std::string::npos ? pair.value : pair.value.substr(equals + 1),
                         ConnectionRow::adapter_id_capacity);
            table.close();
        }
    }
    return table;
}

void update_device_row(DeviceRow& row, const RulePairs& pairs) {
    for (const RulePair& pair : pairs) {
        if (pair.name == "device_name") {
            assign_field(row.name, pair.value, DeviceRow::name_capacity);
        } else if (pair.name == "unit_name") {
            assign_field(row.used_by, pair.value, DeviceRow::name_capacity);
        } else if (pair.name == "Partition") {
            row.partitioned = pair.value == "Partitions:" ? 1 : 0;
        } else if (pair.name == "size") {
            row.size = block_count(pair.value);
        }
    }
}

void update_unit_row(UnitRow& row, const RulePairs& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const RulePair& pair = pairs[i];
        if (pair.name == "preferred_path") {
            i += 1;
        } else if (pair.name == "Size") {
            row.size = block_count(pair.value);
        } else if (pair.name == "Partition") {
            if (pair.value == "Partitions:") row.partitioned = 1;
        } else {
            apply_unit_pair(row, pair);
        }
    }
}

ContainerInfo container_from_pairs(const RulePairs& pairs) {
    ContainerInfo info;
    std::size_t members = 0;
    for (const RulePair& pair : pairs) {
        if (pair.name == "container_name") {
            assign_field(info.name, pair.value, ContainerInfo::name_capacity);
        } else if (pair.name == "container_type") {
            info.type = container_type_code(pair.value);
        } else if (pair.name == "member") {
            if (members < info.members.size()) {
                assign_field(info.members[members++], pair.value, ContainerInfo::member_capacity);
            }
        } else if (pair.name == "container_state") {
            info.state = container_state_code(pair.value);
        } else if (pair.name == "member_state") {
            if (info.member_count < max_members) info.member_count += 1;
        } else if (pair.name == "container_size") {
            info.size = block_count(pair.value);
        }
    }
    return info;
}

}  // namespace

void assign_field(std::string& field, const std::string& value, std::size_t capacity) {
    field.assign(value, 0, capacity);
}

CliParser::CliParser(const std::string& rules_dir, const std::string& command)
    : command(command), rules_dir(rules_dir) {}

void CliParser::set_command(const std::string& text) { command = text; }

int CliParser::load_section(const std::string& section) {
    const std::string path = rules_dir + rules_file_name;
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        rule_cache_.clear();
        rules_stamp_ = FileStamp{};
        return load_rule_section(path, section, firmware_selector, rules);
    }
    const FileStamp stamp{static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                          static_cast<long long>(info.st_size), static_cast<unsigned long long>(info.st_ino)};
    if (!(stamp == rules_stamp_)) {
        rule_cache_.clear();
        rules_stamp_ = stamp;
    }
    const auto key = std::make_pair(section, firmware_selector);
    if (auto cached = rule_cache_.find(key); cached != rule_cache_.end()) {
        rules = cached->second;
        return 0;
    }
    const int result = load_rule_section(path, section, firmware_selector, rules);
    if (result == 0) rule_cache_[key] = rules;
    return result;
}

bool CliParser::load_rules() { return load_section(command) == 0; }

void CliParser::parse_answer(const std::string& answer) {
    try {
        parse(answer);
    } catch (...) {
        status = "XCLI";
    }
}

void CliParser::parse(const std::string& answer) {
    command = trim_line(command);
    status.clear();
    if (answer.empty()) {
        status = "XCLI";
        return;
    }
    const std::string head = answer.substr(0, 20);
    const std::size_t error_at = head.find("Error");
    if (error_at != std::string::npos) {
        // The code follows "Error" and one separator. An answer that ends
        // before any code is no success either.
        const std::size_t code_at = error_at + 6;
        status = code_at < answer.size() ? answer.substr(code_at, 4) : "XCLI";
        return;
    }
    if (head.find("WARNING") != std::string::npos) {
        status = "WARN";
        return;
    }
    if (head.find("CRITICAL") != std::string::npos) {
        status = "CRIT";
        return;
    }
    if (head.find("INFORMATION") != std::string::npos) {
        status = "INFO";
        return;
    }
    const EmptyTable empty = empty_table_for(command);
    if (*empty.text != '\0' && answer.find(empty.text) != std::string::npos) {
        status = empty.status;
        return;
    }
    // Cursors are ints, as the rules interpreter keeps them.
    if (answer.size() >= static_cast<std::size_t>(INT_MAX)) {
        status = "XCLI";
        return;
    }

    Walk walk(answer, rules);
    if (command == "show this" || command == "show other") {
        if (!walk_controller(walk)) {
            status = "XCLI";
            return;
        }
        if (command == "show this") {
            for (const RulePair& pair : walk.pairs) {
                if (pair.name == "FWVersion") firmware_version = pair.value;
            }
        }
    } else if (command == "show device" || command == "show dev full") {
        const bool full = command == "show dev full";
        if (!(full ? walk_full_device_listing(walk) : walk_listing(walk, {}, ' '))) {
            status = "XCLI";
            return;
        }
        DeviceTable table = devices_from_pairs(walk.pairs, full);
        devices.swap(table.rows);
        device_count = table.count;
        devices_listed = table.seen;
    } else if (command == "show units" || command == "show units " || command == "show units full" ||
               command == "show units full ") {
        const bool full = starts_with(command, "show units full");
        const bool parsed = full ? walk_listing(walk, {"Geometry"}, '+') : walk_listing(walk, {}, ' ');
        if (!parsed) {
            status = "XCLI";
            return;
        }
        UnitTable table = units_from_pairs(walk.pairs, full);
        units.swap(table.rows);
        unit_count = table.count;
        units_listed = table.seen;
    } else if (command == "show conn") {
        if (!walk_connections(walk)) {
            status = "XCLI";
            return;
        }
        ConnectionTable table = connections_from_pairs(walk.pairs);
        connections.swap(table.rows);
    } else if (command.size() > 4 && starts_with(command, "show")) {
        parse_named_object(answer);
    }
}

void CliParser::parse_named_object(const std::string& answer) {
    std::string name = command.substr(5);
    to_upper(name);
    int device_row = -1;
    int unit_row = -1;
    if (!name.empty()) {
        const int devices_known = clamped_count(device_count, max_devices);
        for (int i = 0; i < devices_known && device_row < 0; ++i) {
            if (devices[static_cast<std::size_t>(i)].name == name) device_row = i;
        }
        const int units_known = clamped_count(unit_count, max_units);
        for (int i = 0; i < units_known && device_row < 0 && unit_row < 0; ++i) {
            if (units[static_cast<std::size_t>(i)].name == name) unit_row = i;
        }
    }
    const char* section = device_row >= 0 ? "show <device>" : unit_row >= 0 ? "show <unit>" : "show <container>";
    if (load_section(section) != 0) {
        status = "XCLI";
        return;
    }

    Walk walk(answer, rules);
    if (device_row >= 0) {
        if (!walk_named_device(walk)) {
            status = "XCLI";
            return;
        }
        DeviceRow row = devices[static_cast<std::size_t>(device_row)];
        update_device_row(row, walk.pairs);
        std::swap(devices[static_cast<std::size_t>(device_row)], row);
        container.member_count = 1;
    } else if (unit_row >= 0) {
        if (!walk_named_unit(walk)) {
            status = "XCLI";
            return;
        }
        UnitRow row = units[static_cast<std::size_t>(unit_row)];
        update_unit_row(row, walk.pairs);
        std::swap(units[static_cast<std::size_t>(unit_row)], row);
    } else {
        if (!walk_named_container(walk)) {
            status = "XCLI";
            return;
        }
        ContainerInfo info = container_from_pairs(walk.pairs);
        std::swap(container, info);
    }
}

}  // namespace zov
