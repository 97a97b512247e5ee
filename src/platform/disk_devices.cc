#include "platform/disk_devices.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/settings.h"
#include "platform/sim_devices.h"

namespace zov::platform {

namespace fs = std::filesystem;

std::size_t layout_bytes(const DriveLayout& layout) { return 8 + 32 * layout.entries.size(); }

// The adapter's bus information (12 bytes) and one 48-byte record per unit.
std::size_t inquiry_bytes(std::size_t units) { return 12 + 48 * units; }

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string read_word(const fs::path& path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

// Linux: "scsiN:" is the SCSI host /sys/class/scsi_host/hostN, rescanned
// through its scan file; its units are /sys/bus/scsi/devices/N:C:T:L. Disks
// and volumes are not reached yet (50).
class LinuxDiskDevices : public DiskDevices {
public:
    int define_dos_device(const std::string&, const std::string&) override { return error_not_supported; }
    int remove_dos_device(const std::string&) override { return error_not_supported; }
    int query_dos_device(const std::string&, std::string&) override { return error_file_not_found; }

    int open(const std::string& device, bool, int& handle) override {
        const std::string name = lower(device);
        if (name.size() < 6 || name.rfind("scsi", 0) != 0 || name.back() != ':') return error_file_not_found;
        const std::string digits = name.substr(4, name.size() - 5);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return error_file_not_found;
        if (!fs::exists("/sys/class/scsi_host/host" + digits)) return error_file_not_found;
        handle = next_handle_++;
        hosts_[handle] = std::stoi(digits);
        return device_ok;
    }
    void close(int handle) override { hosts_.erase(handle); }

    int lock_volume(int) override { return error_invalid_function; }
    int dismount_volume(int) override { return error_invalid_function; }
    int unlock_volume(int) override { return error_invalid_function; }
    int get_drive_layout(int, std::size_t, DriveLayout&) override { return error_invalid_function; }
    int set_drive_layout(int, std::size_t, const DriveLayout&) override { return error_invalid_function; }
    int get_partition_info(int, PartitionEntry&) override { return error_invalid_function; }
    int get_scsi_address(int, ScsiAddress&) override { return error_invalid_function; }
    int find_new_devices(int) override { return error_invalid_function; }

    int rescan_bus(int handle) override {
        auto host = hosts_.find(handle);
        if (host == hosts_.end()) return error_invalid_handle;
        std::ofstream scan("/sys/class/scsi_host/host" + std::to_string(host->second) + "/scan");
        scan << "- - -\n";
        return scan.flush() ? device_ok : error_not_supported;
    }

    int get_inquiry_data(int handle, std::size_t buffer_bytes, std::vector<InquiryUnit>& units) override {
        units.clear();
        auto host = hosts_.find(handle);
        if (host == hosts_.end()) return error_invalid_handle;
        std::error_code error;
        const std::string prefix = std::to_string(host->second) + ":";
        for (const auto& entry : fs::directory_iterator("/sys/bus/scsi/devices", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            int h = 0, bus = 0, target = 0, lun = 0;
            if (std::sscanf(name.c_str(), "%d:%d:%d:%d", &h, &bus, &target, &lun) != 4) continue;
            std::string inquiry = fixed(read_word(entry.path() / "vendor"), 8) +
                                  fixed(read_word(entry.path() / "model"), 16) + fixed(read_word(entry.path() / "rev"), 4);
            units.push_back({bus, target, lun, fs::exists(entry.path() / "driver"), inquiry});
        }
        std::sort(units.begin(), units.end(), [](const InquiryUnit& a, const InquiryUnit& b) {
            return std::tie(a.bus, a.target, a.lun) < std::tie(b.bus, b.target, b.lun);
        });
        return inquiry_bytes(units.size()) > buffer_bytes ? error_insufficient_buffer : device_ok;
    }

    int os_major_version() override { return 5; }

private:
    static std::string fixed(std::string text, std::size_t width) {
        text.resize(width, ' ');
        return text;
    }
    std::map<int, int> hosts_;
    int next_handle_ = 1;
};

DiskDevices* installed = nullptr;

}  // namespace

DiskDevices& disk_devices() {
    static LinuxDiskDevices linux_devices;
    static std::unique_ptr<DiskDevices> simulated(simulated_disk_devices(""));
    if (installed != nullptr) return *installed;
    if (!san_dir().empty()) return *simulated;
    return linux_devices;
}

void set_disk_devices(DiskDevices* replacement) { installed = replacement; }

}  // namespace zov::platform
