#include "host_view.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_show.h"
#include "controller_cli.h"
#include "fabric.h"
#include "platform/event_log.h"
#include "platform/sim_host.h"
#include "state_store.h"

namespace zov::sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::int64_t boot_disk_size = 8378028;

bool read_host_json(const std::string& san, const std::string& host, json& j, std::string& error) {
    const std::string path = platform::sim_host_dir(san, host) + "host.json";
    std::ifstream file(path);
    if (!file) {
        error = "no simulated host " + lower(host) + " in " + san;
        return false;
    }
    try {
        j = json::parse(file);
    } catch (const std::exception& e) {
        error = "bad host file " + path + ": " + e.what();
        return false;
    }
    return true;
}

// The adapter's name on the host: its SCSI port.
std::string adapter_name(const HostAdapter& a) { return "Scsi" + std::to_string(a.port) + ":"; }

}  // namespace

std::string write_host(const std::string& san, const HostSpec& host, std::int64_t now) {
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
    for (const HostAdapter& a : host.adapters) adapters += lower(a.wwid) + " " + adapter_name(a) + "\n";
    failure = write_file_atomically(dir + "adapters", adapters);
    if (!failure.empty()) return failure;
    json j;
    j["name"] = host.name;
    j["os"] = host.os;
    j["adapters"] = json::array();
    for (const HostAdapter& a : host.adapters) {
        j["adapters"].push_back({{"wwid", a.wwid}, {"port", a.port}, {"name", adapter_name(a)}});
    }
    j["boot_disks"] = host.boot_disks;
    j["disks"] = json::array();
    j["letters"] = json::object();
    for (int n = 0; n < host.boot_disks; ++n) {
        j["disks"].push_back({{"number", n}, {"kind", "boot"}, {"port", 0}, {"target", n}, {"lun", 0},
                              {"size", boot_disk_size}});
    }
    if (host.boot_disks > 0) j["letters"]["C"] = {{"disk", 0}};
    return write_file_atomically(dir + "host.json", j.dump(1) + "\n");
}

std::string show_host(const std::string& san, const std::string& host, const Subsystem& subsystem,
                      std::string& error) {
    json j;
    if (!read_host_json(san, host, j, error)) return "";
    std::ostringstream out;
    out << "Host " << j.value("name", lower(host)) << " (" << j.value("os", "nt5") << ")\n";
    out << "Adapters:\n";
    for (const json& a : j.value("adapters", json::array())) {
        const std::string wwid = a.value("wwid", "");
        out << "  " << a.value("name", "") << " " << wwid_text(wwid) << "\n";
        for (const PresentedLun& lun : presented_luns(subsystem)) {
            if (lun.adapter != wwid) continue;
            out << "    presented: LUN " << lun.lun << " = " << product_word << " unit " << lun.unit << " ("
                << lun.size << " blocks, connection " << lun.connection << ", controller " << lun.controller
                << (lun.ready ? "" : ", not ready") << ")\n";
        }
    }
    out << "Disks:\n";
    for (const json& d : j.value("disks", json::array())) {
        out << "  Disk " << d.value("number", 0) << ": " << d.value("kind", "") << " port " << d.value("port", 0)
            << " target " << d.value("target", 0) << " LUN " << d.value("lun", 0) << ", " << d.value("size", 0)
            << " blocks";
        if (d.contains("unit")) out << ", unit " << d.value("unit", "");
        out << "\n";
    }
    out << "Drive letters:\n";
    const json letters = j.value("letters", json::object());
    for (const auto& [letter, target] : letters.items()) {
        out << "  " << letter << ": disk " << target.value("disk", -1) << "\n";
    }
    return out.str();
}

std::string host_letter_data(const std::string& san, const std::string& host, const std::string& letter,
                             const Subsystem& subsystem, std::string& error) {
    json j;
    if (!read_host_json(san, host, j, error)) return "";
    const std::string key = upper(letter.substr(0, 1));
    const json letters = j.value("letters", json::object());
    if (key.empty() || !letters.contains(key)) {
        error = "host " + lower(host) + " has no drive " + key + ":";
        return "";
    }
    const int number = letters[key].value("disk", -1);
    for (const json& d : j.value("disks", json::array())) {
        if (d.value("number", -2) != number) continue;
        if (!d.contains("unit")) return "";  // a local disk holds no array data
        return read_image(subsystem, d.value("unit", ""));
    }
    error = "drive " + key + ": of host " + lower(host) + " names no disk";
    return "";
}

}  // namespace zov::sim
