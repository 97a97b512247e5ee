#include "storage/eligibility.h"

#include <cstdio>
#include <vector>

#include "controller/cli_command.h"
#include "controller/controller_state.h"
#include "core/log.h"
#include "core/run_state.h"
#include "storage/inventory.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

const char* const reason_tag_order[] = {
    "(already-snapshot)", "(partition)", "(pprc)",        "(pprctar)",      "(concatset)",
    "(not-online)",       "(disks/size)", "(bcv)",         "(raid-3/5)",     "(nopreferred)",
    "(clone-only)",       "(snapshot-only)", "(reconstructing)",
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Shows `name` into the parser's container record, emptied first: the parser
// leaves a table alone when an answer fails, and the previous container's
// members would be taken for this one's. A plain disk (its show fills its
// disk row, not the record) becomes a record of one member, itself, sized
// from the disk list. The show's error, "" when it answered.
std::string show_container(CliParser& parser, AgentSession& session, const std::string& name) {
    parser.container = ContainerInfo{};
    std::string answer, error;
    run_cli_command(parser, session, "show " + name, answer, error);
    if (!error.empty()) return error;
    if (parser.container.name.empty()) {
        if (const DeviceRow* disk = find_disk(parser, name)) {
            parser.container.member_count = 1;
            parser.container.members[0] = name;
            parser.container.size = disk->size;
        }
    }
    return "";
}

// A unit whose container could not be shown, here or by the inventory:
// nothing is known of its members, so it is not replicable, and the console
// shows it as offline.
int refuse_unknown(UnitPlan& plan, const UnitRow& unit, const UnitState& state,
                   const std::vector<std::size_t>& reserved_here) {
    for (std::size_t d : reserved_here) disk_reserved[d] = 0;
    plan = UnitPlan{};
    plan.reason_tags = "(not-online)";
    plan.unit_name = unit.name;
    plan.container_type = unit.container_type;
    plan.size = unit.size;
    plan.access = state.access;
    plan.online_this = state.online_this;
    return 0;
}

int refuse_unshown(UnitPlan& plan, const UnitRow& unit, const UnitState& state, const std::string& name,
                   const std::string& error, const std::vector<std::size_t>& reserved_here) {
    write_log(log_path, "cannot show " + name + " for unit " + unit.name + ": " + error);
    return refuse_unknown(plan, unit, state, reserved_here);
}

// The size of a listed disk; -1 when the disk list does not hold it.
long long disk_size(const CliParser& parser, const std::string& name) {
    const DeviceRow* disk = find_disk(parser, name);
    return disk != nullptr ? disk->size : -1;
}

// Picks the next free disk of at least `size` blocks from `position` on.
bool reserve_disk(CliParser& parser, long long size, std::size_t& position, UnitPlan& plan,
                  std::vector<std::size_t>& reserved_here) {
    for (; position < parser.devices.size(); ++position) {
        const DeviceRow& disk = parser.devices[position];
        if (disk.name.empty() || !disk.used_by.empty() || disk.size < size || disk_reserved[position]) continue;
        plan.target_disks += disk.name + " ";
        disk_reserved[position] = 1;
        reserved_here.push_back(position);
        ++position;
        return true;
    }
    return false;
}

std::string count_text(int count) { return std::to_string(count); }

}  // namespace

int check_cloneable(int row, const std::string& method, CliParser& parser, AgentSession& session) {
    UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
    plan = UnitPlan{};
    std::vector<std::size_t> reserved_here;
    const UnitRow& unit = parser.units[static_cast<std::size_t>(row)];
    if (unit.name.empty()) return 0;
    const UnitState& state = unit_states[static_cast<std::size_t>(row)];
    const int type = unit.container_type;

    // The inventory leaves a container of unknown type only when it could
    // not show it (and logged that).
    if (type == unknown) return refuse_unknown(plan, unit, state, reserved_here);

    std::string container = console_escaped(unit.container_name);
    to_lower(container);
    const bool bcv = contains(container, "!s!");
    plan.member_text = container + " ";

    const std::string failure = show_container(parser, session, unit.container_name);
    // A single disk's record is the unit's own, whatever its show said.
    if (!failure.empty() && type != jbod) return refuse_unshown(plan, unit, state, unit.container_name, failure, reserved_here);
    std::array<std::string, max_members> members = parser.container.members;
    int member_count = std::min(std::max(parser.container.member_count, 0), max_members);
    if (type == jbod) {
        members[0] = unit.container_name;
        member_count = 1;
    }
    const long long container_size = parser.container.size;
    // What the members share: the container's size, or, when the controller
    // cannot tell it ("NOT", -1), the unit's. Sized from -1, a replica would
    // go to any free disk, however small.
    const long long whole_size = container_size >= 0 ? container_size : unit.size;
    // A mirror of three or more gives up a member of its own for a clone;
    // while it still copies one, the member split off may be that one.
    const int recon_state = 2;
    bool splits_copying_member =
        type == mirrorset && member_count >= 3 && parser.container.state == recon_state;
    if (type != stripemirror) {
        for (int k = 0; k < member_count; ++k) plan.members += console_escaped(members[static_cast<std::size_t>(k)]) + " ";
    }

    int needed = member_count;
    if (type == jbod || type == mirrorset) needed = 1;
    if (type == raidset) needed = member_count - 1;

    bool mirror_ok = true;
    bool enough = true;
    std::size_t position = 0;
    const std::string container_words = console_escaped(unit.container_name) + " " + count_text(member_count) + " ";
    for (int k = 0; k < needed; ++k) {
        const std::string member = members[static_cast<std::size_t>(k)];
        long long size = 0;
        if (type == mirrorset) {
            size = whole_size;
            if (member_count < 3) mirror_ok = false;
            plan.member_text += container_words;
            for (int m = 0; m < member_count; ++m) plan.member_text += console_escaped(members[static_cast<std::size_t>(m)]) + " ";
        } else if (type == stripemirror) {
            const std::string member_failure = show_container(parser, session, member);
            if (!member_failure.empty()) return refuse_unshown(plan, unit, state, member, member_failure, reserved_here);
            if (parser.container.member_count < 3) mirror_ok = false;
            if (parser.container.member_count >= 3 && parser.container.state == recon_state) {
                splits_copying_member = true;
            }
            size = parser.container.size;
            if (size < 0 && needed > 0) size = unit.size / needed;
            const int count = std::min(std::max(parser.container.member_count, 0), max_members);
            plan.member_text += console_escaped(member) + " " + count_text(count) + " ";
            for (int m = 0; m < count; ++m) {
                const std::string name = console_escaped(parser.container.members[static_cast<std::size_t>(m)]) + " ";
                plan.members += name;
                plan.member_text += name;
            }
        } else {
            size = disk_size(parser, member);
            if (size < 0) {
                // A member left out of the disk list (misconfigured, or a
                // partitioned disk) would take any free disk, however small:
                // size it from what holds it instead.
                size = 0;
                if (type == jbod) size = unit.size;
                if (type == stripeset && member_count > 0) size = whole_size / member_count;
                if (type == raidset && member_count > 1) size = whole_size / (member_count - 1);
            }
            if (type == raidset) {
                if (k == 0) {
                    plan.member_text += container_words;
                    for (int m = 0; m < member_count; ++m) {
                        plan.member_text += console_escaped(members[static_cast<std::size_t>(m)]) + " ";
                    }
                }
            } else {
                plan.member_text += console_escaped(member) + " 1 ";
            }
        }
        // Every member scans from the smallest free disk (the reserved flags
        // keep a disk from being taken twice): scanning on from the last pick
        // left a small member without a disk after a large one had taken a
        // large disk, though a small free disk lay before it.
        position = 0;
        if (size < 0 || !reserve_disk(parser, size, position, plan, reserved_here)) {
            enough = false;
            if (trace_enabled) std::printf("Not enough disks for new clone/snap container\n");
        }
    }

    if (mirror_ok && !enough && needed > 0) plan.reason_tags += "(clone-only)";
    if ((type == mirrorset || type == stripemirror) && mirror_ok && method == "clone") {
        needed = 0;  // a member of the mirror itself is split off
        for (std::size_t d : reserved_here) disk_reserved[d] = 0;
        if (trace_enabled) std::printf("  mirror/SM needed_disks=0\n");
    }
    if (!enough && needed > 0) plan.reason_tags += "(disks/size)";
    if (!unit.current_snapshot_unit.empty() || !unit.snapshoted_unit.empty()) {
        plan.reason_tags += "(already-snapshot)";
    } else if (!state.online) {
        plan.reason_tags += "(not-online)";
    }
    if (state.recon || (splits_copying_member && method == "clone")) plan.reason_tags += "(reconstructing)";
    if (unit.partitioned) plan.reason_tags += "(partition)";
    if (state.drm && !state.drm_target) plan.reason_tags += "(pprc)";
    if (state.concatset) plan.reason_tags += "(concatset)";
    if (bcv) plan.reason_tags += "(bcv)";
    // Size 0, and -1 for a size the controller answered "NOT" for, both mean
    // the unit's size is unknown: no replica can be sized from it.
    if (unit.size <= 0) plan.reason_tags = "(not-online)";
    if (plan.reason_tags.empty()) {
        if (type == raidset) {
            plan.reason_tags = "(raid-3/5)";
        } else if (!state.preferred) {
            plan.reason_tags = "(nopreferred)";
        } else if (state.drm_target) {
            plan.reason_tags = "(pprctar)";
        }
    }

    plan.unit_name = unit.name;
    plan.container_type = type;
    plan.size = unit.size;
    plan.access = state.access;
    plan.online_this = state.online_this;
    return plan.reason_tags.empty() ? 1 : 0;
}

void build_unit_list(CliParser& parser, AgentSession& session) {
    get_basic(parser, session);
    subsys_units.clear();
    for (int r = 0; r < max_units; ++r) {
        unit_plans[static_cast<std::size_t>(r)] = UnitPlan{};
        if (stop_requested) continue;  // a stop ends the inventory at once
        disk_reserved.fill(0);
        check_cloneable(r, "clone", parser, session);
        const UnitPlan& plan = unit_plans[static_cast<std::size_t>(r)];
        if (!plan.unit_name.empty()) subsys_units += plan.unit_name + plan.reason_tags + " ";
    }
    int cursor = 0;
    std::string first, second;
    next_word(1, storage_host_entry, cursor, first);
    next_word(1, storage_host_entry, cursor, second);
    if (first == host_name) {
        storage_host_entry =
            first + " " + second + " " + subsystem_pair_id + " " + subsystem_label + " " + firmware_support;
        to_lower(storage_host_entry);
    }
    storage_changed = false;
    if (trace_enabled) std::printf("local subsys_units:%s:\n", subsys_units.c_str());
}

void make_cloneable_list(CliParser& parser, AgentSession& session, const std::string& units,
                         const std::string& method, std::string& error) {
    if (trace_enabled) std::printf("in make_cloneable_list\n");
    storage_changed = true;
    get_basic(parser, session);
    error.clear();
    disk_reserved.fill(0);
    for (UnitPlan& plan : unit_plans) plan = UnitPlan{};

    int cursor = 0;
    std::string word;
    for (next_word(1, units, cursor, word); cursor != -1; next_word(1, units, cursor, word)) {
        to_lower(word);
        strip_reason_tags(word);
        to_upper(word);
        int row = -1;
        for (int r = 0; r < max_units && row < 0; ++r) {
            if (!word.empty() && parser.units[static_cast<std::size_t>(r)].name == word) row = r;
        }
        if (row < 0) {
            error = "- UNIT NOT FOUND";
            return;
        }
        if (check_cloneable(row, method, parser, session) == 0) {
            const std::string& tags = unit_plans[static_cast<std::size_t>(row)].reason_tags;
            if (tags != "(nopreferred)" && tags != "(raid-3/5)" && tags != "(clone-only)" && tags != "(pprctar)") {
                error = "- CANNOT CLONE ALL SELECTED UNITS" + tags;
                return;
            }
        }
    }
}

void strip_reason_tags(std::string& text) {
    for (const char* tag : reason_tag_order) replace_all(text, tag, "", std::string(tag).size());
}

void update_unit_list(const std::string& new_units, std::string& list) {
    if (trace_enabled) std::printf("update_unit_list:%s:%s:\n", new_units.c_str(), list.c_str());
    if (list.empty()) list = " ";
    std::string incoming = new_units;
    to_lower(incoming);
    strip_reason_tags(incoming);
    std::string seen = list;
    to_lower(seen);
    strip_reason_tags(seen);
    seen = " " + seen + " ";
    int cursor = 0;
    std::string word;
    for (next_word(1, incoming, cursor, word); cursor != -1; next_word(1, incoming, cursor, word)) {
        if (contains(seen, " " + word + " ")) continue;
        list += " " + word + " ";
        seen += " " + word + " ";
    }
    replace_all(list, "  ", " ", 2);
    if (trace_enabled) std::printf("updated unit_list:%s:\n", list.c_str());
}

ReplicationTexts replication_texts(const std::string& tags, int container_type, const std::string& support) {
    ReplicationTexts texts;
    auto all = [&texts](const std::string& text) { texts.clone = texts.snapshot = texts.peer = text; };
    if (container_type == raidset) texts.clone = "no:cannot clone raid-3/5";
    if (contains(tags, "(already-snapshot)")) all("no:snapshot unit");
    if (contains(tags, "(partition)")) all("no:partition unit");
    if (contains(tags, "(pprc)")) {
        if (!contains(tags, "(pprctar)")) texts.clone = texts.snapshot = "no:remote copy initiator";
        texts.peer = "no:remote copy unit";
    }
    if (contains(tags, "(concatset)")) all("no:container uses concatset");
    if (contains(tags, "(nopreferred)")) texts.snapshot = "no:preferred path not set";
    if (contains(tags, "(not-online)")) all("no:unit inop. or offline");
    if (contains(tags, "(disks/size)")) all("no:resources unavailable");
    if (contains(tags, "(bcv)")) all("no:BCV unit");
    if (contains(tags, "(reconstructing)")) all("no:container reconstructing");
    if (contains(tags, "(clone-only)")) texts.snapshot = "no:resources unavailable";
    if (support == "none") texts.clone = "no:unsupported FW";
    if (support == "clone" || support == "none") texts.snapshot = "no:FW does not support snapshot";
    if (support != "clone_snap_peer") texts.peer = "no:FW does not support peer-to-peer";
    return texts;
}

}  // namespace zov
