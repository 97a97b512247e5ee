#include "array_model.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace zov::sim {

using nlohmann::json;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

namespace {

template <typename T>
T* find_named(std::vector<T>& list, const std::string& name) {
    const std::string wanted = upper(name);
    for (T& item : list) {
        if (upper(item.name) == wanted) return &item;
    }
    return nullptr;
}

template <typename T>
void get_opt(const json& j, const char* key, T& value) {
    auto it = j.find(key);
    if (it != j.end() && !it->is_null()) value = it->get<T>();
}

// A state file from before units held blocks: its disks' data texts are
// kept for the image store to write once, and the units on partitions,
// which took the next partition in the order they were made, say so.
void adopt_older_state(const json& j, Subsystem& s) {
    auto disks = j.find("disks");
    if (disks != j.end() && disks->is_array()) {
        for (const json& d : *disks) {
            auto data = d.find("data");
            if (data == d.end() || !data->is_string() || data->get<std::string>().empty()) continue;
            s.legacy_texts.emplace_back(d.value("name", std::string()), data->get<std::string>());
        }
    }
    for (Unit& u : s.units) {
        const Disk* disk = s.find_disk(u.uses);
        if (disk != nullptr && disk->partitions > 0 && u.partition == 0) u.partition = s.free_partition(*disk);
    }
}

}  // namespace

Disk* Subsystem::find_disk(const std::string& name) { return find_named(disks, name); }
Container* Subsystem::find_container(const std::string& name) { return find_named(containers, name); }
Unit* Subsystem::find_unit(const std::string& name) { return find_named(units, name); }
Connection* Subsystem::find_connection(const std::string& name) { return find_named(connections, name); }

bool Subsystem::name_in_use(const std::string& name) {
    return find_disk(name) || find_container(name) || find_unit(name) || find_connection(name);
}

std::string Subsystem::user_of(const std::string& name) {
    const std::string wanted = upper(name);
    for (const Container& c : containers) {
        for (const Member& m : c.members) {
            if (upper(m.name) == wanted) return c.name;
        }
    }
    for (const Unit& u : units) {
        if (upper(u.uses) == wanted) return u.name;
    }
    return "";
}

std::vector<std::string> Subsystem::partition_units(const std::string& disk) const {
    std::vector<std::string> names;
    const std::string wanted = upper(disk);
    for (const Unit& u : units) {
        if (upper(u.uses) == wanted) names.push_back(u.name);
    }
    return names;
}

int Subsystem::free_partition(const Disk& disk) const {
    for (int k = 1; k <= disk.partitions; ++k) {
        bool taken = std::any_of(units.begin(), units.end(),
                                 [&](const Unit& u) { return u.uses == disk.name && u.partition == k; });
        if (!taken) return k;
    }
    return 0;
}

void to_json(json& j, const Controller& c) {
    j = json{{"serial", c.serial}, {"firmware", c.firmware}, {"hardware", c.hardware}, {"present", c.present}};
}
void from_json(const json& j, Controller& c) {
    get_opt(j, "serial", c.serial);
    get_opt(j, "firmware", c.firmware);
    get_opt(j, "hardware", c.hardware);
    get_opt(j, "present", c.present);
}

void to_json(json& j, const Disk& d) {
    j = json{{"name", d.name}, {"port", d.port},   {"target", d.target},          {"lun", d.lun},
             {"size", d.size}, {"initialized", d.initialized},
             {"partitions", d.partitions}, {"misconfigured", d.misconfigured}};
}
void from_json(const json& j, Disk& d) {
    get_opt(j, "name", d.name);
    get_opt(j, "port", d.port);
    get_opt(j, "target", d.target);
    get_opt(j, "lun", d.lun);
    get_opt(j, "size", d.size);
    get_opt(j, "initialized", d.initialized);
    get_opt(j, "partitions", d.partitions);
    get_opt(j, "misconfigured", d.misconfigured);
}

void to_json(json& j, const Member& m) {
    j = json{{"name", m.name}, {"reconstructing", m.reconstructing}, {"recon_start", m.recon_start}};
}
void from_json(const json& j, Member& m) {
    get_opt(j, "name", m.name);
    get_opt(j, "reconstructing", m.reconstructing);
    get_opt(j, "recon_start", m.recon_start);
}

void to_json(json& j, const Container& c) {
    j = json{{"name", c.name},     {"type", c.type},           {"members", c.members},
             {"membership", c.membership}, {"policy", c.policy}, {"size", c.size},
             {"chunksize", c.chunksize},   {"initialized", c.initialized}};
}
void from_json(const json& j, Container& c) {
    get_opt(j, "name", c.name);
    get_opt(j, "type", c.type);
    get_opt(j, "members", c.members);
    get_opt(j, "membership", c.membership);
    get_opt(j, "policy", c.policy);
    get_opt(j, "size", c.size);
    get_opt(j, "chunksize", c.chunksize);
    get_opt(j, "initialized", c.initialized);
}

void to_json(json& j, const Unit& u) {
    j = json{{"name", u.name},
             {"uses", u.uses},
             {"partition", u.partition},
             {"access_all", u.access_all},
             {"access", u.access},
             {"preferred", u.preferred},
             {"online_to", u.online_to},
             {"run", u.run},
             {"inoperative", u.inoperative},
             {"writeback_cache", u.writeback_cache},
             {"read_cache", u.read_cache},
             {"snapshot", u.snapshot},
             {"snapshot_of", u.snapshot_of},
             {"size_known", u.size_known},
             {"remote", u.remote},
             {"remote_set", u.remote_set},
             {"history_of", u.history_of}};
}
void from_json(const json& j, Unit& u) {
    get_opt(j, "name", u.name);
    get_opt(j, "uses", u.uses);
    get_opt(j, "partition", u.partition);
    get_opt(j, "access_all", u.access_all);
    get_opt(j, "access", u.access);
    get_opt(j, "preferred", u.preferred);
    get_opt(j, "online_to", u.online_to);
    get_opt(j, "run", u.run);
    get_opt(j, "inoperative", u.inoperative);
    get_opt(j, "writeback_cache", u.writeback_cache);
    get_opt(j, "read_cache", u.read_cache);
    get_opt(j, "snapshot", u.snapshot);
    get_opt(j, "snapshot_of", u.snapshot_of);
    get_opt(j, "size_known", u.size_known);
    get_opt(j, "remote", u.remote);
    get_opt(j, "remote_set", u.remote_set);
    get_opt(j, "history_of", u.history_of);
}

void to_json(json& j, const Connection& c) {
    j = json{{"name", c.name},       {"os", c.os},         {"controller", c.controller},
             {"port", c.port},       {"address", c.address}, {"online", c.online},
             {"offset", c.offset},   {"adapter", c.adapter}, {"host_id", c.host_id}};
}
void from_json(const json& j, Connection& c) {
    get_opt(j, "name", c.name);
    get_opt(j, "os", c.os);
    get_opt(j, "controller", c.controller);
    get_opt(j, "port", c.port);
    get_opt(j, "address", c.address);
    get_opt(j, "online", c.online);
    get_opt(j, "offset", c.offset);
    get_opt(j, "adapter", c.adapter);
    get_opt(j, "host_id", c.host_id);
}

void to_json(json& j, const Fault& f) {
    j = json{{"kind", f.kind}, {"prefix", f.prefix}, {"code", f.code}, {"remaining", f.remaining}, {"after", f.after}};
}
void from_json(const json& j, Fault& f) {
    get_opt(j, "kind", f.kind);
    get_opt(j, "prefix", f.prefix);
    get_opt(j, "code", f.code);
    get_opt(j, "remaining", f.remaining);
    get_opt(j, "after", f.after);
}

json subsystem_scalars(const Subsystem& s) {
    return json{{"name", s.name},
                {"this_controller", s.this_controller},
                {"other_controller", s.other_controller},
                {"scsi_mode", s.scsi_mode},
                {"ccl", s.ccl},
                {"failover", s.failover},
                {"rate", s.rate},
                {"agent_level", s.agent_level}};
}

void to_json(json& j, const Subsystem& s) {
    j = subsystem_scalars(s);
    j["disks"] = s.disks;
    j["containers"] = s.containers;
    j["units"] = s.units;
    j["connections"] = s.connections;
    j["faults"] = s.faults;
}

void from_json(const json& j, Subsystem& s) {
    get_opt(j, "name", s.name);
    get_opt(j, "this_controller", s.this_controller);
    get_opt(j, "other_controller", s.other_controller);
    get_opt(j, "scsi_mode", s.scsi_mode);
    get_opt(j, "ccl", s.ccl);
    get_opt(j, "failover", s.failover);
    get_opt(j, "rate", s.rate);
    get_opt(j, "disks", s.disks);
    get_opt(j, "containers", s.containers);
    get_opt(j, "units", s.units);
    get_opt(j, "connections", s.connections);
    get_opt(j, "faults", s.faults);
    get_opt(j, "agent_level", s.agent_level);
    adopt_older_state(j, s);
}

}  // namespace zov::sim
