#include "storage/inventory.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "controller/cli_command.h"
#include "core/log.h"
#include "core/run_state.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void reset_container(ContainerInfo& container) {
    for (std::string& member : container.members) member.clear();
    container.type = 0;
    container.state = 1;
    container.size = 0;
    container.member_count = 0;
}

void reset_inventory(CliParser& parser) {
    for (int u = 0; u < max_units; ++u) {
        UnitRow& row = parser.units[static_cast<std::size_t>(u)];
        row.name.clear();
        row.container_name.clear();
        row.current_snapshot_unit.clear();
        row.snapshoted_unit.clear();
        row.container_type = 0;
        row.size = 0;
        row.partitioned = 0;
        unit_states[static_cast<std::size_t>(u)].drm = 0;
        unit_states[static_cast<std::size_t>(u)].drm_target = 0;
    }
    for (int d = 0; d < max_devices; ++d) {
        DeviceRow& row = parser.devices[static_cast<std::size_t>(d)];
        row.name.clear();
        row.used_by.clear();
        row.size = 0;
        row.partitioned = 0;
        disk_reserved[static_cast<std::size_t>(d)] = 0;
    }
    reset_container(parser.container);
}

std::string command_answer(CliParser& parser, AgentSession& session, const std::string& command,
                           std::string* error = nullptr) {
    std::string answer, failure;
    run_cli_command(parser, session, command, answer, failure);
    if (error != nullptr) *error = failure;
    return answer;
}

bool names_container_type(const std::string& lower_text) {
    for (const char* word : {"mirrorset", "stripeset", "raidset", "concatset"}) {
        if (contains(lower_text, word)) return true;
    }
    return false;
}

const char* type_word(int type) {
    switch (type) {
        case jbod: return "   jbod\n";
        case mirrorset: return "   mirror\n";
        case stripeset: return "   stripe\n";
        case stripemirror: return "   stripemirror\n";
        case raidset: return "   raid\n";
        case concat: return "   concatset\n";
        default: return "   unknown\n";
    }
}

// The container behind unit row `u`: its type and size, reconstruction and
// concatenation flags, and for a stripeset whether it stripes mirrorsets.
void read_container(int u, CliParser& parser, AgentSession& session) {
    UnitRow& unit = parser.units[static_cast<std::size_t>(u)];
    UnitState& state = unit_states[static_cast<std::size_t>(u)];
    reset_container(parser.container);
    state.recon = 0;
    state.concatset = 0;
    bool unshown = false;
    if (!unit.container_name.empty()) {
        std::string error;
        std::string text = command_answer(parser, session, "show " + unit.container_name, &error);
        to_lower(text);
        // A container the controller did not describe is of no known type:
        // taken for a single disk, a mirror or stripe would be planned as
        // one. An answer that only did not parse as a container, and names
        // no container type, is a disk left out of the disk list.
        const bool other_answer = parser.status == "XCLI" && !names_container_type(text);
        unshown = !error.empty() && !other_answer && find_disk(parser, unit.container_name) == nullptr;
        if (unshown) {
            write_log(log_path, "cannot show " + unit.container_name + " for unit " + unit.name + ": " + error);
        }
        unit.container_type = parser.container.type;
        unit.size = parser.container.size;
        state.recon = contains(text, "reconstructing");
        state.concatset = contains(text, "concatset");
        if (state.concatset) {
            unit.container_type = concat;
            parser.container.type = concat;
        }
        if (unit.container_type != raidset) state.recon = 0;
    }
    if (!unshown && (unit.container_type == unknown || unit.container_type == jbod)) {
        unit.container_type = jbod;
        if (const DeviceRow* disk = find_disk(parser, unit.container_name)) unit.size = disk->size;
        parser.container.member_count = 1;
        parser.container.members[0] = unit.container_name;
    }
    if (unit.container_type == stripeset) {
        // Any mirrored member makes it a stripe of mirrorsets, not only the
        // first: a half-done stripe clone or an operator's own layout can
        // mirror a later one, which a plain stripe's plan would take for a
        // disk. Each show replaces the record, so walk a copy of the members.
        const std::array<std::string, max_members> members = parser.container.members;
        const int count = std::min(std::max(parser.container.member_count, 0), max_members);
        for (int m = 0; m < count && unit.container_type == stripeset; ++m) {
            parser.container.type = 0;
            command_answer(parser, session, "show " + members[static_cast<std::size_t>(m)]);
            if (parser.container.type == mirrorset) unit.container_type = stripemirror;
        }
    }
    if (trace_enabled) {
        std::printf("unit, cont:%s:%s:\n", unit.name.c_str(), unit.container_name.c_str());
        std::printf("cont size :%s: %lld\n", unit.container_name.c_str(), unit.size);
        for (int m = 0; m < parser.container.member_count && m < max_members; ++m) {
            std::printf("  member:%s:\n", parser.container.members[static_cast<std::size_t>(m)].c_str());
        }
        std::printf("%s", type_word(unit.container_type));
    }
}

// Lower case, line ends, commas and "--" as blanks, runs of blanks as one.
std::string flattened(std::string text) {
    to_lower(text);
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == ',') c = ' ';
    }
    replace_all(text, "--", " ", 2);
    replace_all(text, "  ", " ", 2);
    return text;
}

void read_remote_copy(const std::string& name, const std::string& text, UnitState& state) {
    state.drm = 0;
    state.drm_target = 0;
    std::string lower_name = name;
    to_lower(lower_name);
    std::size_t at = text.find(" " + lower_name + " ");
    int cursor = at == std::string::npos ? -1 : static_cast<int>(at);
    std::string word;
    next_word(3, text, cursor, word);
    if (word.find('\\', 1) == std::string::npos) return;
    state.drm = 1;
    std::size_t state_at = text.find("state:");
    if (state_at == std::string::npos) return;
    std::size_t size_at = text.find("size:");
    std::size_t length = (size_at == std::string::npos || size_at < state_at) ? 1 : size_at - state_at;
    if (contains(text.substr(state_at, length), "target")) state.drm_target = 1;
}

std::string access_entries(const std::string& text) {
    std::string access;
    std::size_t at = text.find(" access: ");
    if (at == std::string::npos) return access;
    int cursor = static_cast<int>(at + 9);
    std::string word;
    for (next_word(1, text, cursor, word); cursor != -1 && word != "state:"; next_word(1, text, cursor, word)) {
        access += console_escaped(word) + " ";
    }
    return access;
}

}  // namespace

void read_unit_details(const std::string& unit_name, int row, CliParser& parser, AgentSession& session) {
    std::string upper = unit_name;
    to_upper(upper);
    const std::string text = flattened(command_answer(parser, session, "show " + upper));
    UnitState& state = unit_states[static_cast<std::size_t>(row)];
    UnitRow& unit = parser.units[static_cast<std::size_t>(row)];

    state.preferred = 1;
    if (multibus) state.preferred = contains(text, "preferred_path") && !contains(text, "nopreferred_path");
    state.online = contains(text, "switches: run");
    unit.partitioned = contains(text, "partition");
    read_remote_copy(unit_name, text, state);
    if (contains(text, "write history log of")) {
        state.drm = 1;
        state.online = 1;
        state.preferred = 1;
        unit.partitioned = 0;
    }
    if (state.online) state.online = !contains(text, "inoperative");
    state.online_this = contains(text, "online to this") && !contains(text, "online to the other");
    state.access = access_entries(text);
}

std::string unit_access_words(const std::string& show_answer) { return access_entries(flattened(show_answer)); }

const DeviceRow* find_disk(const CliParser& parser, const std::string& name) {
    for (const DeviceRow& row : parser.devices) {
        if (!row.name.empty() && row.name == name) return &row;
    }
    return nullptr;
}

void sort_disks(CliParser& parser) {
    auto target = [](const std::string& name) { return name.size() > 6 ? name.substr(5, 2) : "99"; };
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (std::size_t i = 0; i + 1 < parser.devices.size(); ++i) {
            DeviceRow& a = parser.devices[i];
            DeviceRow& b = parser.devices[i + 1];
            const bool smaller = b.size > 0 && (b.size < a.size || a.size == 0);
            const bool same_size_earlier_target =
                a.size == b.size && a.size > 0 && target(a.name) > target(b.name);
            if (smaller || same_size_earlier_target) {
                std::swap(a, b);
                std::swap(disk_reserved[i], disk_reserved[i + 1]);
                exchanged = true;
            }
        }
    }
}

// Says once in the log, and keeps for the storage page, which of the
// array's units and disks the tables could not hold.
void note_full_tables(const CliParser& parser) {
    std::string notice;
    if (parser.units_listed > max_units) {
        notice += "the array has " + std::to_string(parser.units_listed) + " units; the service holds " +
                  std::to_string(max_units) + ", the others are not shown and cannot be replicated. ";
    }
    if (parser.devices_listed > max_devices) {
        notice += "the array has " + std::to_string(parser.devices_listed) + " disks; the service holds " +
                  std::to_string(max_devices) + ", the others are not shown and not used as free disks. ";
    }
    trim_trailing_blanks(notice);
    if (!notice.empty() && notice != tables_full) write_log(log_path, "tables full: " + notice);
    tables_full = notice;
}

void get_basic(CliParser& parser, AgentSession& session) {
    if (trace_enabled) std::printf("in get_basic\n");
    reset_inventory(parser);
    command_answer(parser, session, "cl cl");
    std::string error;
    command_answer(parser, session, "show dev full", &error);
    if (error == "MSCO") error.clear();
    if (!error.empty()) {
        write_log(log_path, "show dev full error: " + error);
    } else {
        for (DeviceRow& disk : parser.devices) {
            if (disk.partitioned) {
                disk.size = 0;
                disk.name.clear();
            }
            if (trace_enabled && !disk.name.empty()) {
                std::printf("disk:%s:%s:%lld:\n", disk.name.c_str(), disk.used_by.c_str(), disk.size);
            }
        }
        command_answer(parser, session, "show units");
        for (int u = 0; u < max_units && !stop_requested; ++u) {
            const std::string name = parser.units[static_cast<std::size_t>(u)].name;
            if (name.empty()) continue;
            read_container(u, parser, session);
            read_unit_details(name, u, parser, session);
            if (trace_enabled) {
                const UnitRow& unit = parser.units[static_cast<std::size_t>(u)];
                const UnitState& s = unit_states[static_cast<std::size_t>(u)];
                std::printf("snap,part,online,online_this,recon,access,drm,drmtar:%s%s:%d:%d:%d:%d:%s:%d:%d\n",
                            unit.current_snapshot_unit.c_str(), unit.snapshoted_unit.c_str(), unit.partitioned,
                            s.online, s.online_this, s.recon, s.access.c_str(), s.drm, s.drm_target);
            }
        }
    }
    for (DeviceRow& disk : parser.devices) disk.used_by = disk.used_by.substr(0, 4);
    note_full_tables(parser);
    sort_disks(parser);
    if (trace_enabled) std::printf("leaving get_basic\n");
}

}  // namespace zov
