#include "controller_cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "block_layout.h"
#include "cli_show.h"
#include "fabric.h"
#include "platform/settings.h"

namespace zov::sim {

namespace {

constexpr int max_mirror_members = 6;
constexpr int max_stripe_members = 24;
constexpr int max_raid_members = 14;
constexpr std::size_t max_storageset_name = 9;

const std::string ok_answer = "\r\n";

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// "key=value" -> key (lower case) and value; a plain word gives value "".
void split_switch(const std::string& word, std::string& key, std::string& value) {
    std::size_t eq = word.find('=');
    key = lower(word.substr(0, eq));
    value = eq == std::string::npos ? "" : word.substr(eq + 1);
}

bool is_number(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_storageset_name(const std::string& name) {
    if (name.empty() || name.size() > max_storageset_name) return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("!_-$.&").find(c) == std::string::npos) {
            return false;
        }
    }
    return unit_number(name) < 0 && upper(name).rfind("DISK", 0) != 0;
}

Container* mirror_of_member(Subsystem& s, const std::string& disk) {
    for (Container& c : s.containers) {
        if (c.type != "mirrorset") continue;
        for (const Member& m : c.members) {
            if (m.name == disk) return &c;
        }
    }
    return nullptr;
}

double scaled_elapsed(double start, double now) {
    double elapsed = (now - start) / platform::time_scale();
    return elapsed > 0 ? elapsed : 0;
}

std::string in_use_text(const std::string& name, const std::string& user) { return name + " is in use by " + user; }

// One command being run: the subsystem, the time and the command's words.
class Command {
public:
    Command(Subsystem& s, double now, std::vector<std::string> words)
        : s_(s), now_(now), words_(std::move(words)) {}

    CliResult run();

private:
    CliResult answer(const std::string& text) { return {text, false}; }
    CliResult done() { return {ok_answer, true}; }
    CliResult error(int code, const std::string& text) { return {cli_error(code, text), false}; }
    std::string word(std::size_t i) const { return i < words_.size() ? words_[i] : ""; }
    std::string lword(std::size_t i) const { return lower(word(i)); }

    CliResult show();
    CliResult mirror();
    CliResult unmirror();
    CliResult reduce();
    CliResult init();
    CliResult add();
    CliResult add_storageset(const std::string& type);
    CliResult add_unit(bool snapshot);
    CliResult del();
    CliResult set();
    CliResult set_unit(Unit& unit);
    CliResult set_container(Container& container);
    CliResult set_connection(Connection& connection);
    CliResult set_controllers();
    // The blocks a mirror member holds of its mirrorset's: all of them, or
    // the front part its copy has reached.
    std::int64_t copied_blocks(const Container& mirror, const Member& member) const;
    // Every member of `container`, which is being deleted, keeps the blocks it held in it.
    void take_apart(const Container& container);
    // "" when `name` is a disk (or, unless `disks_only`, a storageset) that
    // nothing uses; otherwise the refusal.
    std::string check_free(const std::string& name, bool disks_only);
    std::string unit_switches(Unit& unit, std::size_t first);

    Subsystem& s_;
    double now_;
    std::vector<std::string> words_;
};

namespace {

// The verbs whose commands only look: they change nothing, refused or not.
bool looks_only(const std::string& verb) {
    return verb.empty() || verb == "show" || verb == "sho" || verb == "sh" || verb == "cl" || verb == "clear" ||
           verb == "clear_errors";
}

}  // namespace

CliResult Command::run() {
    const std::string verb = lword(0);
    if (verb.empty()) return answer(ok_answer);
    if (verb == "show" || verb == "sho" || verb == "sh") return show();
    if (verb == "cl" || verb == "clear" || verb == "clear_errors") return answer(ok_answer);
    if (verb == "mirror") return mirror();
    if (verb == "unmirror") return unmirror();
    if (verb == "reduce") return reduce();
    if (verb == "init" || verb == "initialize") return init();
    if (verb == "add") return add();
    if (verb == "del" || verb == "delete") return del();
    if (verb == "set") return set();
    return error(1000, "syntax error, unknown command " + upper(word(0)));
}

CliResult Command::show() {
    const std::string what = lword(1);
    const bool full = lword(2) == "full";
    if (what.empty()) return error(1000, "syntax error, SHOW needs an object");
    if (what == "this" || what == "this_controller") return answer(show_controller(s_, false, full));
    if (what == "other" || what == "other_controller") {
        if (!s_.other_controller.present) return error(6070, "Other controller not present");
        return answer(show_controller(s_, true, full));
    }
    if (what == "dev" || what == "device" || what == "devices" || what == "disk" || what == "disks") {
        return answer(show_devices(s_, full));
    }
    if (what == "units" || what == "unit") return answer(show_units(s_, full));
    if (what == "conn" || what == "connection" || what == "connections") return answer(show_connections(s_));
    if (what == "storagesets" || what == "mirrorsets" || what == "stripesets" || what == "raidsets" ||
        what == "concatsets") {
        std::string type = what == "storagesets" ? "" : what.substr(0, what.size() - 1);
        return answer(show_storagesets(s_, type, now_));
    }
    const std::string name = upper(word(1));
    if (Disk* d = s_.find_disk(name)) return answer(show_disk(s_, *d));
    if (Unit* u = s_.find_unit(name)) return answer(show_unit(s_, *u));
    if (Container* c = s_.find_container(name)) return answer(show_container(s_, *c, now_));
    if (Connection* c = s_.find_connection(name)) return answer(show_connection(s_, *c));
    return error(2000, name + " does not exist");
}

std::string Command::check_free(const std::string& name, bool disks_only) {
    Disk* disk = s_.find_disk(name);
    Container* container = s_.find_container(name);
    if (disk == nullptr && container == nullptr) {
        return s_.find_unit(name) ? cli_error(2040, name + " is a unit, not a disk or storageset")
                                  : cli_error(2000, name + " does not exist");
    }
    if (container != nullptr && disks_only) return cli_error(2040, name + " is a " + container->type + ", not a disk");
    if (disk != nullptr && disk->partitions > 0) {
        return cli_error(2020, name + " is partitioned, its partitions take units only");
    }
    const std::string user = s_.user_of(name);
    if (!user.empty()) return cli_error(2020, in_use_text(name, user));
    return "";
}

CliResult Command::mirror() {
    if (words_.size() < 3) return error(1000, "syntax error, MIRROR disk-name mirrorset-name");
    const std::string disk_name = upper(word(1));
    const std::string name = upper(word(2));
    Disk* disk = s_.find_disk(disk_name);
    if (disk == nullptr) {
        return s_.name_in_use(disk_name) ? error(2040, disk_name + " is not a disk")
                                         : error(2000, disk_name + " does not exist");
    }
    if (disk->partitions > 0) return error(2020, disk_name + " is partitioned and cannot be mirrored");
    const std::string user = s_.user_of(disk_name);
    Container* owner = s_.find_container(user);
    if (owner != nullptr && owner->type != "stripeset") {
        return error(2020, in_use_text(disk_name, user) + ", only a unit's or a stripeset's disk can be mirrored");
    }
    if (!valid_storageset_name(name)) return error(1010, name + " is not a valid storageset name");
    if (s_.name_in_use(name)) return error(2010, name + " already exists");
    for (std::size_t i = 3; i < words_.size(); ++i) {
        std::string key, value;
        split_switch(words_[i], key, value);
        if (key != "copy" && key != "policy" && key != "nopolicy" && key != "read_source") {
            return error(1000, "syntax error, unknown switch " + upper(words_[i]));
        }
    }
    Container m;
    m.name = name;
    m.type = "mirrorset";
    m.members.push_back(Member{disk_name, false, 0});
    m.membership = 1;
    m.policy = "BEST_PERFORMANCE";
    m.size = disk->size;
    m.initialized = disk->initialized || !user.empty();
    if (owner == nullptr) record_rename(s_, disk_name, name, disk->size);
    // The mirrorset takes the disk's place wherever the disk was used.
    if (owner != nullptr) {
        for (Member& member : owner->members) {
            if (member.name == disk_name) member.name = name;
        }
    } else if (Unit* unit = s_.find_unit(user)) {
        unit->uses = name;
    }
    s_.containers.push_back(m);
    return done();
}

CliResult Command::unmirror() {
    if (words_.size() != 2) return error(1000, "syntax error, UNMIRROR disk-name");
    const std::string disk_name = upper(word(1));
    if (s_.find_disk(disk_name) == nullptr) {
        return s_.name_in_use(disk_name) ? error(2040, disk_name + " is not a disk")
                                         : error(2000, disk_name + " does not exist");
    }
    Container* m = mirror_of_member(s_, disk_name);
    if (m == nullptr) return error(3050, disk_name + " is not a member of a mirrorset");
    if (m->membership != 1 || m->members.size() != 1) {
        return error(3030, "mirrorset " + m->name + " must have exactly one member (MEMBERSHIP = 1) to be unmirrored");
    }
    const std::string mirror_name = m->name;
    s_.find_disk(disk_name)->initialized = m->initialized;
    if (s_.user_of(mirror_name).empty() || s_.find_unit(s_.user_of(mirror_name)) != nullptr) {
        record_rename(s_, mirror_name, disk_name, s_.find_disk(disk_name)->size);
    }
    for (Container& c : s_.containers) {
        for (Member& member : c.members) {
            if (member.name == mirror_name) member.name = disk_name;
        }
    }
    for (Unit& u : s_.units) {
        if (u.uses == mirror_name) u.uses = disk_name;
    }
    s_.containers.erase(std::remove_if(s_.containers.begin(), s_.containers.end(),
                                       [&](const Container& c) { return c.name == mirror_name; }),
                        s_.containers.end());
    return done();
}

CliResult Command::reduce() {
    if (words_.size() < 2) return error(1000, "syntax error, REDUCE disk-name [disk-name ...]");
    std::map<std::string, std::vector<std::string>> by_mirror;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < words_.size(); ++i) {
        const std::string disk_name = upper(words_[i]);
        if (s_.find_disk(disk_name) == nullptr) {
            return s_.name_in_use(disk_name) ? error(2040, disk_name + " is not a disk")
                                             : error(2000, disk_name + " does not exist");
        }
        if (!seen.insert(disk_name).second) return error(1000, "syntax error, " + disk_name + " named twice");
        Container* m = mirror_of_member(s_, disk_name);
        if (m == nullptr) return error(3050, disk_name + " is not a member of a mirrorset");
        by_mirror[m->name].push_back(disk_name);
    }
    for (const auto& [mirror_name, disks] : by_mirror) {
        Container* m = s_.find_container(mirror_name);
        bool normal_left = false;
        for (const Member& member : m->members) {
            bool removed = std::find(disks.begin(), disks.end(), member.name) != disks.end();
            if (!removed && !member.reconstructing) normal_left = true;
        }
        if (!normal_left) return error(3020, "cannot reduce the last normal member of mirrorset " + mirror_name);
    }
    for (const auto& [mirror_name, disks] : by_mirror) {
        Container* m = s_.find_container(mirror_name);
        for (const std::string& disk_name : disks) {
            auto member = std::find_if(m->members.begin(), m->members.end(),
                                       [&](const Member& x) { return x.name == disk_name; });
            Disk* disk = s_.find_disk(disk_name);
            record_copy(s_, disk_name, copied_blocks(*m, *member), disk_name);
            disk->initialized = false;
            m->members.erase(member);
            --m->membership;
        }
    }
    return done();
}

CliResult Command::init() {
    if (words_.size() < 2) return error(1000, "syntax error, INITIALIZE container-name [switches]");
    const std::string name = upper(word(1));
    bool destroy = true;
    for (std::size_t i = 2; i < words_.size(); ++i) {
        std::string key, value;
        split_switch(words_[i], key, value);
        if (key == "nodestroy") {
            destroy = false;
        } else if (key == "destroy") {
            destroy = true;
        } else if (key != "chunksize" && key != "save_configuration" && key != "nosave_configuration") {
            return error(1000, "syntax error, unknown switch " + upper(words_[i]));
        }
    }
    Disk* disk = s_.find_disk(name);
    Container* container = s_.find_container(name);
    if (disk == nullptr && container == nullptr) {
        return s_.find_unit(name) ? error(2040, name + " is a unit, not a container")
                                  : error(2000, name + " does not exist");
    }
    const std::string user = s_.user_of(name);
    if (!user.empty()) {
        if (s_.find_unit(user)) return error(2030, name + " is in use by unit " + user);
        return error(2020, name + " is a member of " + user);
    }
    if (destroy) record_clear(s_, name);
    if (disk != nullptr) disk->initialized = true;
    if (container != nullptr) container->initialized = true;
    return done();
}

CliResult Command::add() {
    const std::string what = lword(1);
    if (what == "mirror" || what == "mirrorset") return add_storageset("mirrorset");
    if (what == "stripe" || what == "stripeset") return add_storageset("stripeset");
    if (what == "raidset" || what == "raid") return add_storageset("raidset");
    if (what == "concatset" || what == "concat") return add_storageset("concatset");
    if (what == "unit" || what == "units") return add_unit(false);
    if (what == "snap" || what == "snapshot" || what == "snapshot_units" || what == "snapshot_unit") {
        return add_unit(true);
    }
    return error(1000, "syntax error, ADD " + upper(word(1)) + " is not known");
}

CliResult Command::add_storageset(const std::string& type) {
    const std::string name = upper(word(2));
    if (name.empty()) return error(1000, "syntax error, ADD " + upper(type) + " needs a name");
    if (!valid_storageset_name(name)) return error(1010, name + " is not a valid storageset name");
    if (s_.name_in_use(name)) return error(2010, name + " already exists");
    Container c;
    c.name = name;
    c.type = type;
    c.policy = (type == "mirrorset" || type == "raidset") ? "BEST_PERFORMANCE" : "";
    if (type == "raidset") c.chunksize = 256;
    std::set<std::string> seen;
    for (std::size_t i = 3; i < words_.size(); ++i) {
        std::string key, value;
        split_switch(words_[i], key, value);
        if (words_[i].find('=') != std::string::npos || key == "nopolicy") {
            if (key == "chunksize" && type != "mirrorset" && type != "concatset") {
                if (!is_number(value) || std::stoi(value) < 16) return error(1010, "CHUNKSIZE must be 16 or more");
                c.chunksize = std::stoi(value);
            } else if (key == "nopolicy" && (type == "mirrorset" || type == "raidset")) {
                c.policy = "";
            } else if (key == "policy" && (type == "mirrorset" || type == "raidset")) {
                std::string v = lower(value);
                if (v == "best_performance" || v == "best_perf") {
                    c.policy = "BEST_PERFORMANCE";
                } else if (v == "best_fit") {
                    c.policy = "BEST_FIT";
                } else {
                    return error(1010, "POLICY must be BEST_PERFORMANCE or BEST_FIT");
                }
            } else {
                return error(1000, "syntax error, unknown switch " + upper(words_[i]));
            }
            continue;
        }
        const std::string member = upper(words_[i]);
        if (!seen.insert(member).second) return error(1000, "syntax error, " + member + " named twice");
        bool disks_only = type == "mirrorset" || type == "raidset";
        Container* inner = s_.find_container(member);
        if (inner != nullptr && !disks_only && type == "stripeset" && inner->type != "mirrorset") {
            return error(2040, member + " is a " + inner->type + ", a stripeset takes disks and mirrorsets");
        }
        std::string refusal = check_free(member, disks_only);
        if (!refusal.empty()) return answer(refusal);
        c.members.push_back(Member{member, false, 0});
    }
    const int n = static_cast<int>(c.members.size());
    if (type == "mirrorset" && (n < 1 || n > max_mirror_members)) {
        return error(3060, "a mirrorset takes 1 to 6 disks");
    }
    if (type == "stripeset" && (n < 2 || n > max_stripe_members)) {
        return error(3060, "a stripeset takes 2 to 24 members");
    }
    if (type == "raidset" && (n < 3 || n > max_raid_members)) return error(3060, "a raidset takes 3 to 14 disks");
    if (type == "concatset" && n < 1) return error(3060, "a concatset takes at least one member");
    std::int64_t smallest = -1, total = 0;
    for (const Member& m : c.members) {
        std::int64_t size = blocks_of(s_, m.name);
        smallest = smallest < 0 ? size : std::min(smallest, size);
        total += size;
    }
    if (type == "mirrorset") {
        c.size = smallest;
        c.membership = n;
        // A mirrorset made of several disks starts consistent: every member holds the first one's blocks.
        record_rename(s_, c.members[0].name, c.name, c.size);
        for (std::size_t i = 1; i < c.members.size(); ++i) record_drop(s_, c.members[i].name);
    } else if (type == "stripeset") {
        c.size = smallest * n;
    } else if (type == "raidset") {
        c.size = smallest * (n - 1);
    } else {
        c.size = total;
    }
    if (type != "mirrorset") record_compose(s_, c);
    s_.containers.push_back(c);
    return done();
}

std::string Command::unit_switches(Unit& unit, std::size_t first) {
    for (std::size_t i = first; i < words_.size(); ++i) {
        std::string key, value;
        split_switch(words_[i], key, value);
        const std::string v = upper(value);
        if (key == "disable_access" || key == "disable_access_path") {
            if (v == "ALL") {
                unit.access_all = false;
                unit.access.clear();
            } else if (s_.find_connection(v)) {
                if (unit.access_all) {
                    // Taking one connection out of "all" leaves every other connection in.
                    unit.access_all = false;
                    unit.access.clear();
                    for (const Connection& c : s_.connections) {
                        if (c.name != v) unit.access.push_back(c.name);
                    }
                } else {
                    unit.access.erase(std::remove(unit.access.begin(), unit.access.end(), v), unit.access.end());
                }
            } else {
                return cli_error(5000, "connection " + v + " does not exist");
            }
        } else if (key == "enable_access" || key == "enable_access_path") {
            if (v == "ALL") {
                unit.access_all = true;
                unit.access.clear();
            } else if (s_.find_connection(v)) {
                if (!unit.access_all && std::find(unit.access.begin(), unit.access.end(), v) == unit.access.end()) {
                    unit.access.push_back(v);
                }
            } else {
                return cli_error(5000, "connection " + v + " does not exist");
            }
        } else if (key == "prefer" || key == "preferred_path") {
            std::string where = lower(value);
            if (where == "this" || where == "this_controller") {
                unit.preferred = "this";
            } else if (where == "other" || where == "other_controller") {
                if (!s_.other_controller.present) return cli_error(6070, "Other controller not present");
                unit.preferred = "other";
            } else {
                return cli_error(1010, "PREFERRED_PATH must be THIS_CONTROLLER or OTHER_CONTROLLER");
            }
            unit.online_to = unit.preferred;
        } else if (key == "nopreferred_path" || key == "noprefer") {
            unit.preferred = "";
        } else if (key == "writeback_cache") {
            unit.writeback_cache = true;
        } else if (key == "nowriteback_cache") {
            unit.writeback_cache = false;
        } else if (key == "read_cache") {
            unit.read_cache = true;
        } else if (key == "noread_cache") {
            unit.read_cache = false;
        } else if (key == "run") {
            unit.run = true;
        } else if (key == "norun") {
            unit.run = false;
        } else {
            return cli_error(1000, "syntax error, unknown switch " + upper(words_[i]));
        }
    }
    return "";
}

CliResult Command::add_unit(bool snapshot) {
    const std::string name = upper(word(2));
    const std::string container_name = upper(word(3));
    const std::string source_name = snapshot ? upper(word(4)) : "";
    if (container_name.empty() || (snapshot && source_name.empty())) {
        return error(1000, snapshot ? "syntax error, ADD SNAPSHOT_UNITS unit-name container-name source-unit"
                                    : "syntax error, ADD UNIT unit-name container-name");
    }
    if (unit_number(name) < 0) return error(4000, name + " is not a valid unit name (D0 to D199)");
    if (s_.name_in_use(name)) return error(2010, name + " already exists");
    if (unit_number(name) == 0 && s_.ccl && s_.scsi_mode == "SCSI-3") {
        return error(4030, "D0 is taken by the command console LUN");
    }
    Disk* disk = s_.find_disk(container_name);
    if (disk != nullptr && disk->partitions > 0 && !snapshot) {
        // Each unit takes the next free partition.
        if (static_cast<int>(s_.partition_units(container_name).size()) >= disk->partitions) {
            return error(2020, "every partition of " + container_name + " is in use");
        }
    } else {
        std::string refusal = check_free(container_name, false);
        if (!refusal.empty()) return answer(refusal);
    }
    Container* container = s_.find_container(container_name);
    bool initialized = disk != nullptr ? disk->initialized : container->initialized;
    if (!initialized) return error(2050, container_name + " is not initialized");
    Unit* source = nullptr;
    if (snapshot) {
        source = s_.find_unit(source_name);
        if (source == nullptr) return error(2000, "unit " + source_name + " does not exist");
        if (!source->snapshot_of.empty()) return error(4010, source_name + " is a snapshot unit");
        if (!source->snapshot.empty()) {
            return error(4010, source_name + " already has snapshot unit " + source->snapshot);
        }
        if (blocks_of(s_, container_name) < blocks_of(s_, source_name)) {
            return error(4020, container_name + " is smaller than unit " + source_name);
        }
    }
    Unit unit;
    unit.name = name;
    unit.uses = container_name;
    if (s_.failover == "multibus") unit.preferred = "";
    std::string switch_error = unit_switches(unit, snapshot ? 5 : 4);
    if (!switch_error.empty()) return answer(switch_error);
    if (disk != nullptr && disk->partitions > 0) unit.partition = s_.free_partition(*disk);
    if (source != nullptr) {
        // The snapshot holds the source's blocks as they are at this moment.
        record_copy(s_, source->name, blocks_of(s_, source->name), container_name);
        unit.snapshot_of = source->name;
        unit.online_to = source->online_to;
        source->snapshot = name;
    }
    s_.units.push_back(unit);
    return done();
}

CliResult Command::del() {
    if (words_.size() != 2) return error(1000, "syntax error, DELETE name");
    const std::string name = upper(word(1));
    if (Unit* unit = s_.find_unit(name)) {
        if (!unit->snapshot.empty()) {
            return error(2030, name + " has snapshot unit " + unit->snapshot + ", delete the snapshot first");
        }
        if (Unit* source = s_.find_unit(unit->snapshot_of)) source->snapshot.clear();
        s_.units.erase(std::remove_if(s_.units.begin(), s_.units.end(),
                                      [&](const Unit& u) { return u.name == name; }),
                       s_.units.end());
        return done();
    }
    if (Container* container = s_.find_container(name)) {
        const std::string user = s_.user_of(name);
        if (!user.empty()) return error(2030, in_use_text(name, user));
        take_apart(*container);
        s_.containers.erase(std::remove_if(s_.containers.begin(), s_.containers.end(),
                                           [&](const Container& c) { return c.name == name; }),
                            s_.containers.end());
        return done();
    }
    if (s_.find_connection(name)) {
        for (Unit& u : s_.units) {
            u.access.erase(std::remove(u.access.begin(), u.access.end(), name), u.access.end());
        }
        s_.connections.erase(std::remove_if(s_.connections.begin(), s_.connections.end(),
                                            [&](const Connection& c) { return c.name == name; }),
                             s_.connections.end());
        return done();
    }
    if (s_.find_disk(name)) return error(2040, name + " is a disk, only units, storagesets and connections can be deleted");
    return error(2000, name + " does not exist");
}

CliResult Command::set() {
    if (words_.size() < 3) return error(1000, "syntax error, SET name switch [switch ...]");
    const std::string name = upper(word(1));
    const std::string target = lower(name);
    if (target == "this" || target == "this_controller" || target == "other" || target == "other_controller" ||
        target == "multibus_failover" || target == "failover" || target == "nofailover") {
        return set_controllers();
    }
    if (Unit* unit = s_.find_unit(name)) return set_unit(*unit);
    if (Container* c = s_.find_container(name)) return set_container(*c);
    if (Connection* c = s_.find_connection(name)) return set_connection(*c);
    if (s_.find_disk(name)) {
        for (std::size_t i = 2; i < words_.size(); ++i) {
            std::string key, value;
            split_switch(words_[i], key, value);
            if (key != "transportable" && key != "notransportable" && key != "transfer_rate_requested") {
                return error(1000, "syntax error, unknown switch " + upper(words_[i]));
            }
        }
        return done();
    }
    return error(2000, name + " does not exist");
}

CliResult Command::set_unit(Unit& unit) {
    Unit changed = unit;
    std::string refusal = unit_switches(changed, 2);
    if (!refusal.empty()) return answer(refusal);
    unit = changed;
    return done();
}

CliResult Command::set_container(Container& c) {
    Container changed = c;
    std::string replace_disk;
    for (std::size_t i = 2; i < words_.size(); ++i) {
        std::string key, value;
        split_switch(words_[i], key, value);
        const bool has_policy = c.type == "mirrorset" || c.type == "raidset";
        if (key == "nopolicy" && has_policy) {
            changed.policy = "";
        } else if (key == "policy" && has_policy) {
            std::string v = lower(value);
            if (v == "best_performance" || v == "best_perf") {
                changed.policy = "BEST_PERFORMANCE";
            } else if (v == "best_fit") {
                changed.policy = "BEST_FIT";
            } else {
                return error(1010, "POLICY must be BEST_PERFORMANCE or BEST_FIT");
            }
        } else if (key == "members" || key == "membership") {
            if (c.type != "mirrorset") return error(2040, c.name + " is not a mirrorset");
            if (!is_number(value) || std::stoi(value) < 1 || std::stoi(value) > max_mirror_members) {
                return error(1010, "MEMBERSHIP must be 1 to 6");
            }
            int members = std::stoi(value);
            if (members < static_cast<int>(c.members.size())) {
                return error(3000, "MEMBERSHIP cannot be less than the " + std::to_string(c.members.size()) +
                                       " members present in " + c.name);
            }
            changed.membership = members;
        } else if (key == "replace") {
            if (c.type != "mirrorset") return error(2040, c.name + " is not a mirrorset");
            replace_disk = upper(value);
        } else if (key == "remove") {
            if (c.type != "mirrorset") return error(2040, c.name + " is not a mirrorset");
            const std::string disk = upper(value);
            auto member = std::find_if(changed.members.begin(), changed.members.end(),
                                       [&](const Member& m) { return m.name == disk; });
            if (member == changed.members.end()) return error(3050, disk + " is not a member of " + c.name);
            bool normal_left = false;
            for (const Member& m : changed.members) {
                if (m.name != disk && !m.reconstructing) normal_left = true;
            }
            if (!normal_left) return error(3020, "cannot remove the last normal member of mirrorset " + c.name);
            Disk* d = s_.find_disk(disk);
            if (member->reconstructing) {
                record_create(s_, disk, d->size);
            } else {
                record_copy(s_, disk, c.size, disk);
            }
            d->initialized = false;
            changed.members.erase(member);
        } else if (key == "chunksize" && c.type != "mirrorset" && c.type != "concatset") {
            return error(3070, "CHUNKSIZE can only be set when the storageset is initialized");
        } else if (key == "copy" || key == "read_source" || key == "reconstruct") {
            // Priorities are accepted and not modelled.
        } else {
            return error(1000, "syntax error, unknown switch " + upper(words_[i]) + " for " + c.name);
        }
    }
    if (!replace_disk.empty()) {
        if (!changed.policy.empty()) {
            return error(3040, c.name + " has a replacement policy, set NOPOLICY before REPLACE");
        }
        if (static_cast<int>(changed.members.size()) >= changed.membership) {
            return error(3010, c.name + " has no missing member to replace (MEMBERSHIP = " +
                                   std::to_string(changed.membership) + ")");
        }
        std::string refusal = check_free(replace_disk, true);
        if (!refusal.empty()) return answer(refusal);
        Disk* disk = s_.find_disk(replace_disk);
        if (disk->size < c.size) return error(4020, replace_disk + " is smaller than " + c.name);
        changed.members.push_back(Member{replace_disk, true, now_});
        record_drop(s_, replace_disk);  // it holds the mirrorset's blocks as they are copied
    }
    c = changed;
    return done();
}

CliResult Command::set_connection(Connection& connection) {
    Connection changed = connection;
    for (std::size_t i = 2; i < words_.size(); ++i) {
        std::string key, value;
        split_switch(words_[i], key, value);
        if (key == "unit_offset") {
            if (!is_number(value) || std::stoi(value) > 199) return error(1010, "UNIT_OFFSET must be 0 to 199");
            changed.offset = std::stoi(value);
        } else if (key == "operating_system") {
            if (value.empty() || value.size() > 14 ||
                !std::all_of(value.begin(), value.end(), [](char ch) { return ch > ' ' && ch < 0x7F; })) {
                return error(1010, "OPERATING_SYSTEM must be 1 to 14 printable characters");
            }
            changed.os = upper(value);
        } else {
            return error(1000, "syntax error, unknown switch " + upper(words_[i]) + " for " + connection.name);
        }
    }
    connection = changed;
    return done();
}

CliResult Command::set_controllers() {
    const std::string target = lword(1);
    if (target == "multibus_failover" || target == "failover" || target == "nofailover") {
        if (target != "nofailover" && !s_.other_controller.present) {
            return error(6070, "Other controller not present");
        }
        s_.failover = target == "multibus_failover" ? "multibus" : "transparent";
        if (s_.failover == "transparent") {
            for (Unit& u : s_.units) {
                if (u.preferred.empty()) u.preferred = "this";
            }
        }
        return done();
    }
    bool other = target == "other" || target == "other_controller";
    if (other && !s_.other_controller.present) return error(6070, "Other controller not present");
    Subsystem changed = s_;
    for (std::size_t i = 2; i < words_.size(); ++i) {
        std::string key, value;
        split_switch(words_[i], key, value);
        if (key == "scsi_version") {
            std::string v = upper(value);
            if (v != "SCSI-2" && v != "SCSI-3") return error(1010, "SCSI_VERSION must be SCSI-2 or SCSI-3");
            changed.scsi_mode = v;
        } else if (key == "command_console_lun") {
            changed.ccl = true;
        } else if (key == "nocommand_console_lun") {
            changed.ccl = false;
        } else if (key == "identifier" || key == "noidentifier" || key == "prompt" || key == "time" ||
                   key == "cache_flush_timer") {
            // Accepted, not modelled.
        } else {
            return error(1000, "syntax error, unknown switch " + upper(words_[i]) + " for the controller");
        }
    }
    s_ = changed;
    return done();
}

std::int64_t Command::copied_blocks(const Container& mirror, const Member& member) const {
    if (!member.reconstructing) return mirror.size;
    // The copy runs front to back: a member split off early holds only its first part.
    return mirror.size * copy_percent(s_, mirror, member, now_) / 100;
}

void Command::take_apart(const Container& c) {
    std::string keeper;  // the mirror member that keeps the mirrorset's own image
    for (const Member& m : c.members) {
        if (c.type == "mirrorset" && !m.reconstructing && keeper.empty()) {
            keeper = m.name;
            continue;
        }
        record_copy(s_, m.name, c.type == "mirrorset" ? copied_blocks(c, m) : blocks_of(s_, m.name), m.name);
    }
    if (keeper.empty()) {
        record_drop(s_, c.name);
    } else {
        record_rename(s_, c.name, keeper, blocks_of(s_, keeper));
    }
}

}  // namespace

std::string cli_error(int code, const std::string& text) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", code);
    return std::string("Error ") + number + ": " + text + "\r\n";
}

std::string fault_error_text(const std::string& code) {
    if (code == "6070") return "Error 6070: Other controller not responding\r\n";
    if (code == "8020") return "Error 8020: Controller busy, command not executed, try again\r\n";
    return "Error " + code + ": Command failed\r\n";
}

int copy_percent(const Subsystem& s, const Container& mirror, const Member& member, double now) {
    if (!member.reconstructing) return 100;
    if (mirror.size <= 0) return 99;
    double copied = scaled_elapsed(member.recon_start, now) * s.rate;
    int percent = static_cast<int>(std::floor(copied * 100.0 / static_cast<double>(mirror.size)));
    return std::clamp(percent, 0, 99);
}

bool settle(Subsystem& s, double now, bool complete_all) {
    bool changed = false;
    for (Container& c : s.containers) {
        if (c.type != "mirrorset") continue;
        for (Member& m : c.members) {
            if (!m.reconstructing) continue;
            double copied = scaled_elapsed(m.recon_start, now) * s.rate;
            if (complete_all || (s.rate > 0 && copied >= static_cast<double>(c.size))) {
                m.reconstructing = false;
                changed = true;
            }
        }
    }
    return changed;
}

CliResult run_controller_command(Subsystem& subsystem, const std::string& command, double now) {
    bool settled = settle(subsystem, now);
    std::vector<std::string> words = split_words(command);
    if (looks_only(words.empty() ? "" : lower(words[0]))) {
        CliResult result = Command(subsystem, now, std::move(words)).run();
        result.changed = settled;
        return result;
    }
    Subsystem before = subsystem;
    CliResult result = Command(subsystem, now, std::move(words)).run();
    if (!result.changed) subsystem = std::move(before);  // a refused command changes nothing
    result.changed = result.changed || settled;
    return result;
}

}  // namespace zov::sim
