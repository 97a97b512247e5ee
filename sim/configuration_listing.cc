#include "configuration_listing.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace zov::sim {

namespace {

template <typename T>
std::vector<const T*> by_name(const std::vector<T>& items) {
    std::vector<const T*> sorted;
    for (const T& item : items) sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const T* a, const T* b) { return a->name < b->name; });
    return sorted;
}

void controller(std::ostream& out, const char* which, const Controller& c) {
    out << "controller " << which << " serial=" << c.serial << " firmware=" << c.firmware
        << " hardware=" << c.hardware << " present=" << c.present << "\n";
}

void container(std::ostream& out, const Container& c) {
    std::vector<Member> members = c.members;
    if (c.type == "mirrorset") {
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
    }
    out << "storageset " << c.name << " " << c.type << " members=";
    for (const Member& m : members) out << m.name << (m.reconstructing ? "(reconstructing)" : "") << ",";
    out << " membership=" << c.membership << " policy=" << c.policy << " size=" << c.size
        << " chunksize=" << c.chunksize << " initialized=" << c.initialized << "\n";
}

void unit(std::ostream& out, const Unit& u) {
    std::vector<std::string> access = u.access;
    std::sort(access.begin(), access.end());
    out << "unit " << u.name << " uses=" << u.uses << " access=" << (u.access_all ? "ALL" : "");
    for (const std::string& a : access) out << a << ",";
    out << " preferred=" << u.preferred << " online_to=" << u.online_to << " run=" << u.run
        << " inoperative=" << u.inoperative << " writeback_cache=" << u.writeback_cache
        << " read_cache=" << u.read_cache << " snapshot=" << u.snapshot << " snapshot_of=" << u.snapshot_of
        << " size_known=" << u.size_known << " remote=" << u.remote << " remote_set=" << u.remote_set
        << " history_of=" << u.history_of << "\n";
}

}  // namespace

std::string configuration_listing(Subsystem s) {
    std::ostringstream out;
    out << "subsystem " << s.name << " scsi=" << s.scsi_mode << " ccl=" << s.ccl << " failover=" << s.failover
        << " agent_level=" << s.agent_level << "\n";
    controller(out, "this", s.this_controller);
    controller(out, "other", s.other_controller);
    for (const Disk* d : by_name(s.disks)) {
        out << "disk " << d->name << " port=" << d->port << " target=" << d->target << " lun=" << d->lun
            << " size=" << d->size << " partitions=" << d->partitions << " misconfigured=" << d->misconfigured;
        if (s.find_unit(s.user_of(d->name))) out << " initialized=" << d->initialized;
        out << "\n";
    }
    for (const Container* c : by_name(s.containers)) container(out, *c);
    for (const Unit* u : by_name(s.units)) unit(out, *u);
    for (const Connection* c : by_name(s.connections)) {
        out << "connection " << c->name << " os=" << c->os << " controller=" << c->controller << " port=" << c->port
            << " address=" << c->address << " online=" << c->online << " offset=" << c->offset
            << " adapter=" << c->adapter << " host_id=" << c->host_id << "\n";
    }
    return out.str();
}

}  // namespace zov::sim
