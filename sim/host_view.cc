#include "host_view.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "block_layout.h"
#include "cli_show.h"
#include "image_store.h"
#include "linux_host.h"
#include "fabric.h"
#include "platform/event_log.h"
#include "platform/sim_devices.h"
#include "platform/sim_host.h"
#include "state_store.h"

namespace zov::sim {

namespace fs = std::filesystem;

namespace {

// The adapter's name on the host: its SCSI port.
std::string adapter_name(const HostAdapter& a) { return "Scsi" + std::to_string(a.port) + ":"; }

}  // namespace

std::string write_host(const std::string& san, const HostSpec& host, std::int64_t now, const Subsystem& subsystem) {
    const std::string dir = platform::sim_host_dir(san, host.name);
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return "cannot create " + dir + ": " + error.message();
    std::string failure = write_file_atomically(dir + "os", host.os + "\n");
    if (!failure.empty()) return failure;
    std::string log;
    if (host.boot_record) {
        char record[64];
        std::snprintf(record, sizeof record, "0x%08X %lld\n", static_cast<unsigned>(platform::event_log_started),
                      static_cast<long long>(host.boot_time != 0 ? host.boot_time : now));
        log = record;
    }
    failure = write_file_atomically(dir + "system.log", log);
    if (!failure.empty()) return failure;
    std::string adapters;
    std::vector<platform::SimAdapter> ports;
    for (const HostAdapter& a : host.adapters) {
        adapters += lower(a.wwid) + " " + adapter_name(a) + "\n";
        ports.push_back({a.port, lower(a.wwid)});
    }
    failure = write_file_atomically(dir + "adapters", adapters);
    if (!failure.empty()) return failure;
    if (host.os == "linux") return boot_linux_host(san, host, subsystem);
    return platform::boot_sim_host(san, host.name, host.os, ports, host.boot_disks);
}

std::string show_host(const std::string& san, const std::string& host, const Subsystem& subsystem,
                      std::string& error) {
    if (is_linux_host(san, host)) return show_linux_host(san, host, subsystem, error);
    platform::SimHostDevices d;
    if (!platform::read_sim_host(san, host, d, error)) return "";
    std::ostringstream out;
    out << "Host " << lower(host) << " (" << d.os << "), " << d.volumes_since_boot << " volumes since boot\n";
    out << "Adapters:\n";
    for (const platform::SimAdapter& a : d.adapters) {
        out << "  Scsi" << a.port << ": " << (a.wwid.empty() ? "local" : wwid_text(upper(a.wwid))) << "\n";
        for (const PresentedLun& lun : presented_luns(subsystem)) {
            if (a.wwid.empty() || lower(lun.adapter) != a.wwid) continue;
            out << "    presented: LUN " << lun.lun << " = " << product_word << " unit " << lun.unit << " ("
                << lun.size << " blocks, connection " << lun.connection << ", controller " << lun.controller
                << (lun.ready ? "" : ", not ready") << ")\n";
        }
        for (const platform::SimSeenUnit& seen : d.seen) {
            if (seen.port != a.port) continue;
            out << "    seen at the last rescan: LUN " << seen.lun << " target " << seen.target << " "
                << (seen.disk ? "unit " + seen.unit : std::string("command console LUN")) << "\n";
        }
    }
    out << "Disks:\n";
    for (const platform::SimDisk& k : d.disks) {
        char signature[16];
        std::snprintf(signature, sizeof signature, "%08x", static_cast<unsigned>(k.signature));
        out << "  Disk " << k.number << ": " << (k.san ? "san" : "boot") << " port " << k.port << " target "
            << k.target << " LUN " << k.lun << ", " << k.blocks << " blocks, signature " << signature;
        if (k.san) out << ", unit " << k.unit;
        if (!k.ready) out << ", not ready";
        out << "\n";
    }
    out << "Volumes:\n";
    for (const platform::SimVolume& v : d.volumes) {
        out << "  HarddiskVolume" << v.number << ": disk " << v.disk << " partition " << v.partition << "\n";
    }
    out << "DOS devices:\n";
    for (const platform::SimDosName& n : d.dos_names) out << "  " << n.name << " " << n.target << "\n";
    out << "Drive letters:\n";
    for (const platform::SimDosName& n : d.dos_names) {
        if (n.name.size() != 2 || n.name[1] != ':') continue;
        std::string ignored;
        const platform::SimDisk* k = platform::disk_of_letter(d, n.name, ignored);
        out << "  " << upper(n.name) << " disk " << (k == nullptr ? -1 : k->number) << "\n";
    }
    return out.str();
}

std::string host_letter_data(const std::string& san, const std::string& host, const std::string& letter,
                             const Subsystem& subsystem, std::string& error) {
    if (is_linux_host(san, host)) {
        error = "host " + lower(host) + " is a Linux host: its LUNs are block devices (sansim show DIR host " +
                lower(host) + ")";
        return "";
    }
    platform::SimHostDevices d;
    if (!platform::read_sim_host(san, host, d, error)) return "";
    std::string problem;
    const platform::SimDisk* k = platform::disk_of_letter(d, letter, problem);
    if (k == nullptr) {
        error = "host " + lower(host) + ": " + problem;
        return "";
    }
    if (!k->san) return "";  // a local disk holds no array data
    const bool exists = std::any_of(subsystem.units.begin(), subsystem.units.end(),
                                    [&](const Unit& u) { return u.name == k->unit; });
    if (!k->ready || !exists) {
        error = "host " + lower(host) + ": drive " + upper(letter.substr(0, 1)) + ": is not ready";
        return "";
    }
    return ImageStore(san).text(block_path(subsystem, k->unit));
}

}  // namespace zov::sim
