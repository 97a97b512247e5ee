#include "cli_show.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <tuple>
#include <vector>

#include "controller_cli.h"
#include "fabric.h"

namespace zov::sim {

namespace {

const char* const rule = "------------------------------------------------------------------------------";

// One printf-formatted line, trailing blanks removed, with the CLI's line end.
std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text = buffer;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\r\n";
}

std::string device_header() {
    return line("Name          Type                       Port Targ  Lun                 Used by") + line("%s", rule) +
           line("%s", "");
}

std::string unit_header() {
    return line("    LUN                                      Uses             Used by") + line("%s", rule) +
           line("%s", "");
}

std::string storageset_header() {
    return line("Name          Storageset                     Uses             Used by") + line("%s", rule) +
           line("%s", "");
}

std::string user_of(const Subsystem& s, const std::string& name) {
    for (const Container& c : s.containers) {
        for (const Member& m : c.members) {
            if (m.name == name) return c.name;
        }
    }
    for (const Unit& u : s.units) {
        if (u.uses == name) return u.name;
    }
    return "";
}

std::string device_row(const Subsystem& s, const Disk& d) {
    return line("%-14s%-27s%4d%5d%5d%17s%s", d.name.c_str(), "disk", d.port, d.target, d.lun, "",
                user_of(s, d.name).c_str());
}

// The six lines under a disk's row; a misconfigured disk has its complaint
// right under the row, a partitioned one its partitions above the size.
std::string device_details(const Subsystem& s, const Disk& d) {
    std::string text;
    if (d.misconfigured) text += line("         Misconfigured: the device does not match the saved configuration");
    text += line("         RQXCORP  RZ2DD-KS (C)RQX   0612") + line("         Switches:") +
            line("           NOTRANSPORTABLE") +
            line("           TRANSFER_RATE_REQUESTED = 20MHZ (synchronous 20.00 MHZ negotiated)");
    if (d.partitions > 0) {
        std::string units;
        for (const std::string& u : s.partition_units(d.name)) units += " " + u;
        text += line("         Partitions: %d of %lld blocks each, units:%s", d.partitions,
                     static_cast<long long>(d.unit_size()), units.empty() ? " none" : units.c_str());
    }
    text += line("         Size: %lld blocks", static_cast<long long>(d.size)) +
            line("         Configuration being backed up on this container");
    return text;
}

std::int64_t unit_size(const Subsystem& s, const Unit& u) {
    for (const Disk& d : s.disks) {
        if (d.name == u.uses) return d.unit_size();
    }
    for (const Container& c : s.containers) {
        if (c.name == u.uses) return c.size;
    }
    return 0;
}

// Which partition of its disk a unit is on (1, 2 ...), 0 when the disk is whole.
int partition_of(const Subsystem& s, const Unit& u) {
    for (const Disk& d : s.disks) {
        if (d.name == u.uses && d.partitions > 0) return u.partition;
    }
    return 0;
}

// A remote copy unit is used by its set, at the peer subsystem.
std::string unit_row(const Unit& u) {
    const std::string used_by = u.remote.empty() ? "" : u.remote_set + "\\PEER";
    return line("  %-43s%-17s%s", u.name.c_str(), u.uses.c_str(), used_by.c_str());
}

// `alone`: the answer to "show UNIT", which alone names a write history log
// (its capitalised words make the service read that answer raw).
std::string unit_details(const Subsystem& s, const Unit& u, bool alone) {
    const int number = unit_number(u.name);
    std::string text;
    text += line("        LUN ID: 6000-1FE1-0012-3450-%04X-%04X-0001-%04d",
                 static_cast<unsigned>(s.this_controller.serial.size() * 7919u % 65536u),
                 static_cast<unsigned>(number * 37 + 4096), number);
    text += line("        IDENTIFIER = NONE");
    if (alone && !u.history_of.empty()) text += line("        Write history log of %s", u.history_of.c_str());
    // Lower case: the unit listings are parsed, and an answer holding the
    // capitalised word is one the service reads raw.
    if (const int partition = partition_of(s, u); partition > 0) {
        text += line("        on partition %d of %s", partition, u.uses.c_str());
    }
    text += line("        Switches:");
    text += line("          %-23s%-23s%s", u.run ? "RUN" : "NORUN", "NOWRITE_PROTECT",
                 u.read_cache ? "READ_CACHE" : "NOREAD_CACHE");
    text += line("          %-23s%s", "READAHEAD_CACHE", u.writeback_cache ? "WRITEBACK_CACHE" : "NOWRITEBACK_CACHE");
    text += line("          MAXIMUM_CACHED_TRANSFER_SIZE = 32");
    text += line("        Access:");
    if (u.access_all) {
        text += line("                 ALL");
    } else if (u.access.empty()) {
        text += line("                 None");
    } else {
        for (const std::string& c : u.access) text += line("                 %s", c.c_str());
    }
    text += line("        State:");
    if (u.inoperative) {
        text += line("          INOPERATIVE");
    } else if (u.online_to == "other") {
        text += line("          ONLINE to the other controller");
    } else {
        text += line("          ONLINE to this controller");
    }
    if (!u.remote.empty()) text += line("          Remote copy %s of %s", u.remote.c_str(), u.remote_set.c_str());
    text += line("          Not reserved");
    if (u.preferred == "this") {
        text += line("          PREFERRED_PATH = THIS_CONTROLLER");
    } else if (u.preferred == "other") {
        text += line("          PREFERRED_PATH = OTHER_CONTROLLER");
    } else {
        text += line("          NOPREFERRED_PATH");
    }
    if (!u.snapshot.empty() || !u.snapshot_of.empty()) {
        text += line("        Snapshot:");
        if (!u.snapshot.empty()) text += line("          CURRENT_SNAPSHOT_UNIT = %s", u.snapshot.c_str());
        if (!u.snapshot_of.empty()) text += line("          SNAPSHOT_OF_UNIT = %s", u.snapshot_of.c_str());
    }
    const std::int64_t size = unit_size(s, u);
    if (u.size_known) {
        text += line("        Size:            %lld blocks", static_cast<long long>(size));
    } else {
        text += line("        Size:            NOT AVAILABLE");
    }
    const std::int64_t cylinders = size / (20 * 169);
    text += line("        Geometry (C/H/S): ( %lld / 20 / 169 )", static_cast<long long>(cylinders));
    return text;
}

std::string member_state(const Subsystem& s, const Container& c, const Member& m, double now) {
    if (m.reconstructing) {
        return "RECONSTRUCTING " + std::to_string(copy_percent(s, c, m, now)) + "% complete";
    }
    return "NORMAL";
}

std::string storageset_rows(const Subsystem& s, const Container& c) {
    std::string text;
    const std::string first = c.members.empty() ? "" : c.members[0].name;
    text += line("%-14s%-31s%-17s%s", c.name.c_str(), c.type.c_str(), first.c_str(), user_of(s, c.name).c_str());
    for (std::size_t i = 1; i < c.members.size(); ++i) {
        text += line("%45s%s", "", c.members[i].name.c_str());
    }
    return text;
}

std::string storageset_details(const Subsystem& s, const Container& c, double now) {
    std::string text;
    text += line("        Switches:");
    if (c.type == "mirrorset" || c.type == "raidset") {
        if (c.policy.empty()) {
            text += line("          NOPOLICY (for replacement)");
        } else {
            text += line("          POLICY (for replacement) = %s", c.policy.c_str());
        }
    }
    if (c.type == "mirrorset") {
        text += line("          COPY (priority) = NORMAL");
        text += line("          READ_SOURCE = LEAST_BUSY");
        text += line("          MEMBERSHIP = %d (%zu members present)", c.membership, c.members.size());
    } else if (c.type == "raidset") {
        text += line("          RECONSTRUCT (priority) = NORMAL");
        text += line("          CHUNKSIZE = %d blocks", c.chunksize);
    } else if (c.type == "stripeset") {
        text += line("          CHUNKSIZE = %d blocks", c.chunksize);
    } else {
        text += line("          CONCATENATE (members) = %zu", c.members.size());
    }
    text += line("        State:");
    std::string state = "NORMAL";
    bool reconstructing = false;
    for (const Member& m : c.members) reconstructing = reconstructing || m.reconstructing;
    if (reconstructing) {
        state = "RECONSTRUCTING";
    } else if (c.type == "mirrorset" && static_cast<int>(c.members.size()) < c.membership) {
        state = "REDUCED";
    }
    text += line("          %s", state.c_str());
    for (std::size_t i = 0; i < c.members.size(); ++i) {
        text += line("          %s (member %2zu) is %s", c.members[i].name.c_str(), i,
                     member_state(s, c, c.members[i], now).c_str());
    }
    text += line("        Size:            %lld blocks", static_cast<long long>(c.size));
    return text;
}

std::string connection_header() {
    return line("Connection                                                                Unit") +
           line("   Name          Operating system    Controller  Port    Address    Status   Offset") + line("%s", "");
}

std::string connection_rows(const Connection& c) {
    std::string status = c.online ? "OL " + c.controller : "offline";
    std::string address = c.online ? c.address : "";
    std::string controller = c.controller == "other" ? "OTHER" : "THIS";
    int name_width = c.name.size() >= 17 ? static_cast<int>(c.name.size()) + 1 : 17;
    std::string text = line("%-*s%-20s%-14s%-8d%-11s%-14s%d", name_width, c.name.c_str(), c.os.c_str(),
                            controller.c_str(), c.port, address.c_str(), status.c_str(), c.offset);
    text += line("           HOST_ID=%s         ADAPTER_ID=%s",
                 wwid_text(c.host_id.empty() ? c.adapter : c.host_id).c_str(), wwid_text(c.adapter).c_str());
    return text;
}

}  // namespace

std::string wwid_text(const std::string& hex16) {
    if (hex16.size() != 16) return hex16;
    return hex16.substr(0, 4) + "-" + hex16.substr(4, 4) + "-" + hex16.substr(8, 4) + "-" + hex16.substr(12, 4);
}

std::string show_controller(const Subsystem& s, bool other, bool full) {
    const Controller& me = other ? s.other_controller : s.this_controller;
    const Controller& partner = other ? s.this_controller : s.other_controller;
    const int id = other ? 2 : 1;
    std::string text;
    text += line("Controller:");
    text += line("        RQX80 %s Software %s Hardware %s", me.serial.c_str(), me.firmware.c_str(),
                 me.hardware.c_str());
    text += line("        NODE_ID          = 5000-1FE1-0012-345%d", id);
    text += line("        ALLOCATION_CLASS = 0");
    text += line("        SCSI_VERSION     = %s", s.scsi_mode.c_str());
    if (!partner.present) {
        text += line("        Not configured for dual-redundancy");
    } else if (s.failover == "multibus") {
        text += line("        Configured for MULTIBUS_FAILOVER with %s", partner.serial.c_str());
        text += line("            In dual-redundant configuration");
    } else {
        text += line("        Configured for dual-redundancy with %s", partner.serial.c_str());
        text += line("            In dual-redundant configuration");
    }
    text += line("        Device Port SCSI address %d", other ? 6 : 7);
    text += line("        Time: NOT SET");
    if (s.ccl) {
        text += line("        Command Console LUN is lun 0 (IDENTIFIER = 99)");
    } else {
        text += line("        Command Console LUN is disabled");
    }
    for (int port = 1; port <= 2; ++port) {
        text += line("Host PORT_%d:", port);
        text += line("        Reported PORT_ID = 5000-1FE1-0012-34%d%d", id, port);
        text += line("        PORT_%d_TOPOLOGY  = FABRIC (fabric up)", port);
        text += line("        Address          = 01%d%d00", id, port + 1);
    }
    text += line("Cache:");
    text += line("        512 megabyte write cache, version 0012");
    text += line("        Cache is GOOD");
    text += line("        No unflushed data in cache");
    text += line("        CACHE_FLUSH_TIMER = DEFAULT (10 seconds)");
    text += line("Mirrored Cache:");
    text += line("        512 megabyte write cache, version 0012");
    text += line("        Cache is GOOD");
    text += line("        No unflushed data in cache");
    text += line("Battery:");
    text += line("        FULLY CHARGED");
    if (full) {
        text += line("Extended information:");
        text += line("        Terminal speed 9600 baud, eight bit, no parity, 1 stop bit");
        text += line("        Operation control: 00000000  Security state code: 0");
        text += line("        Configuration backup disabled");
    }
    return text;
}

std::string show_devices(const Subsystem& s, bool full) {
    if (s.disks.empty()) return line("No devices");
    std::string text = device_header();
    // The controller lists devices by where they sit, units by number.
    std::vector<const Disk*> disks;
    for (const Disk& d : s.disks) disks.push_back(&d);
    std::stable_sort(disks.begin(), disks.end(), [](const Disk* a, const Disk* b) {
        return std::tie(a->port, a->target, a->lun) < std::tie(b->port, b->target, b->lun);
    });
    for (const Disk* disk : disks) {
        const Disk& d = *disk;
        text += device_row(s, d);
        if (full) text += device_details(s, d);
    }
    return text;
}

std::string show_units(const Subsystem& s, bool full) {
    if (s.units.empty()) return line("No LUNs");
    std::string text = unit_header();
    std::vector<const Unit*> units;
    for (const Unit& u : s.units) units.push_back(&u);
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit* a, const Unit* b) { return unit_number(a->name) < unit_number(b->name); });
    for (const Unit* unit : units) {
        const Unit& u = *unit;
        text += unit_row(u);
        if (full) text += unit_details(s, u, false);
    }
    return text;
}

std::string show_connections(const Subsystem& s) {
    if (s.connections.empty()) return line("No connections");
    std::string text = connection_header();
    for (const Connection& c : s.connections) text += connection_rows(c);
    return text;
}

std::string show_storagesets(const Subsystem& s, const std::string& type, double now) {
    std::string text;
    for (const Container& c : s.containers) {
        if (!type.empty() && c.type != type) continue;
        text += storageset_rows(s, c) + storageset_details(s, c, now);
    }
    if (text.empty()) return line("No storagesets");
    return storageset_header() + text;
}

std::string show_disk(const Subsystem& s, const Disk& disk) {
    return device_header() + device_row(s, disk) + device_details(s, disk);
}

std::string show_unit(const Subsystem& s, const Unit& unit) {
    return unit_header() + unit_row(unit) + unit_details(s, unit, true);
}

std::string show_container(const Subsystem& s, const Container& container, double now) {
    return storageset_header() + storageset_rows(s, container) + storageset_details(s, container, now);
}

std::string show_connection(const Subsystem& s, const Connection& connection) {
    (void)s;
    return connection_header() + connection_rows(connection);
}

}  // namespace zov::sim
