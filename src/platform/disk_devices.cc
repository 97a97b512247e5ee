#include "platform/disk_devices.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/host.h"
#include "platform/linux_disk_devices.h"
#include "platform/settings.h"
#include "platform/sim_host.h"
#include "platform/sim_devices.h"

namespace zov::platform {

namespace fs = std::filesystem;

std::size_t layout_bytes(const DriveLayout& layout) { return 8 + 32 * layout.entries.size(); }

// The adapter's bus information (12 bytes) and one 48-byte record per unit.
std::size_t inquiry_bytes(std::size_t units) { return 12 + 48 * units; }

namespace {

DiskDevices* installed = nullptr;

std::string read_word(const fs::path& path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

// A Linux host of the simulated SAN: its os file says so, and its boot
// wrote the root of its tree.
bool simulated_linux_host(const std::string& san) {
    return read_word(sim_host_dir(san, host().host_name()) + "os") == "linux";
}

std::string linux_sysfs_root() {
    const std::string san = san_dir();
    if (!sysfs_root_setting().empty() || san.empty()) return sysfs_root();
    const std::string root = read_word(sim_host_dir(san, host().host_name()) + "sysfs");
    return root.empty() ? sysfs_root() : root;
}

}  // namespace

DiskDevices& disk_devices() {
    static std::unique_ptr<DiskDevices> linux_devices(linux_disk_devices(linux_sysfs_root));
    static std::unique_ptr<DiskDevices> simulated(simulated_disk_devices(""));
    if (installed != nullptr) return *installed;
    const std::string san = san_dir();
    if (!san.empty() && !simulated_linux_host(san)) return *simulated;
    return *linux_devices;
}

void set_disk_devices(DiskDevices* replacement) { installed = replacement; }

}  // namespace zov::platform
