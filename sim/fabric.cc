#include "fabric.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace zov::sim {

int unit_number(const std::string& name) {
    if (name.size() < 2 || name.size() > 4 || (name[0] != 'D' && name[0] != 'd')) return -1;
    int number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    if (name.size() > 2 && name[1] == '0') return -1;  // "D01" is not a unit name
    return number <= 199 ? number : -1;
}

std::vector<PresentedLun> presented_luns(const Subsystem& subsystem) {
    std::vector<PresentedLun> luns;
    for (const Connection& c : subsystem.connections) {
        if (!c.online || c.adapter.empty()) continue;
        for (const Unit& u : subsystem.units) {
            bool allowed = u.access_all ||
                           std::find(u.access.begin(), u.access.end(), c.name) != u.access.end();
            int number = unit_number(u.name);
            if (!allowed || number < c.offset) continue;
            PresentedLun lun;
            lun.adapter = c.adapter;
            lun.connection = c.name;
            lun.controller = c.controller;
            lun.lun = number - c.offset;
            lun.unit = u.name;
            for (const Container& k : subsystem.containers) {
                if (k.name == u.uses) lun.size = k.size;
            }
            for (const Disk& d : subsystem.disks) {
                if (d.name == u.uses) lun.size = d.unit_size();
            }
            lun.ready = u.run && !u.inoperative;
            luns.push_back(lun);
        }
    }
    return luns;
}

std::string fabric_json(const Subsystem& subsystem) {
    nlohmann::json j;
    j["subsystem"] = subsystem.name;
    j["product"] = product_word;
    // In SCSI-3 mode the command console LUN is LUN 0 of every connection; it is no disk.
    j["command_console_lun"] = subsystem.ccl && subsystem.scsi_mode == "SCSI-3";
    j["luns"] = nlohmann::json::array();
    for (const PresentedLun& l : presented_luns(subsystem)) {
        j["luns"].push_back({{"adapter", l.adapter},
                             {"connection", l.connection},
                             {"controller", l.controller},
                             {"lun", l.lun},
                             {"unit", l.unit},
                             {"size", l.size},
                             {"ready", l.ready}});
    }
    return j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

template <typename T, typename Same>
bool all_same(const std::vector<T>& a, const std::vector<T>& b, Same same) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

}  // namespace

// Must compare every field the functions above and host_presentation read.
bool same_presentation(const Subsystem& a, const Subsystem& b) {
    if (a.name != b.name || a.ccl != b.ccl || a.scsi_mode != b.scsi_mode) return false;
    return all_same(a.connections, b.connections,
                    [](const Connection& x, const Connection& y) {
                        return x.name == y.name && x.online == y.online && x.adapter == y.adapter &&
                               x.offset == y.offset && x.controller == y.controller;
                    }) &&
           all_same(a.units, b.units,
                    [](const Unit& x, const Unit& y) {
                        return x.name == y.name && x.uses == y.uses && x.access_all == y.access_all &&
                               x.access == y.access && x.run == y.run && x.inoperative == y.inoperative;
                    }) &&
           all_same(a.containers, b.containers,
                    [](const Container& x, const Container& y) { return x.name == y.name && x.size == y.size; }) &&
           all_same(a.disks, b.disks, [](const Disk& x, const Disk& y) {
               return x.name == y.name && x.unit_size() == y.unit_size();
           });
}

}  // namespace zov::sim
