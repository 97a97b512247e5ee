#include "platform/fc_adapters.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/host.h"
#include "platform/settings.h"
#include "platform/sim_host.h"

namespace zov::platform {

namespace {

constexpr std::size_t max_adapters = 8;

// "0x10000000C9A1B2C3" or "10000000c9a1b2c3" -> "10000000c9a1b2c3"; "" when
// it is not a 64-bit hexadecimal number.
std::string normal_wwid(std::string text) {
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text.erase(0, 2);
    if (text.empty() || text.size() > 16) return "";
    for (char& c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::string(16 - text.size(), '0') + text;
}

std::vector<FcAdapter> linux_adapters() {
    std::vector<FcAdapter> adapters;
    std::error_code error;
    std::vector<std::filesystem::path> hosts;
    for (const auto& entry : std::filesystem::directory_iterator(sysfs_root() + "/class/fc_host", error)) {
        hosts.push_back(entry.path());
    }
    std::sort(hosts.begin(), hosts.end());
    for (const auto& host : hosts) {
        std::ifstream file(host / "port_name");
        std::string text;
        file >> text;
        std::string wwid = normal_wwid(text);
        if (!wwid.empty()) adapters.push_back({wwid, host.filename().string()});
    }
    return adapters;
}

std::vector<FcAdapter> simulated_adapters(const std::string& san) {
    std::vector<FcAdapter> adapters;
    std::ifstream file(sim_host_dir(san, host().host_name()) + "adapters");
    std::string wwid, name;
    while (file >> wwid >> name) {
        wwid = normal_wwid(wwid);
        if (!wwid.empty()) adapters.push_back({wwid, name});
    }
    return adapters;
}

}  // namespace

std::vector<FcAdapter> list_fc_adapters() {
    const std::string san = san_dir();
    std::vector<FcAdapter> adapters = san.empty() ? linux_adapters() : simulated_adapters(san);
    if (adapters.size() > max_adapters) adapters.resize(max_adapters);
    return adapters;
}

}  // namespace zov::platform
