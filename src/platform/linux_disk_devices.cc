#include "platform/linux_disk_devices.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "platform/clock.h"
#include "platform/disk_devices.h"
#include "platform/linux_disks.h"
#include "platform/linux_mounts.h"

namespace zov::platform {

namespace fs = std::filesystem;

namespace {

constexpr int error_access_denied = 5;
constexpr int error_gen_failure = 31;
constexpr int error_already_assigned = 85;
constexpr int error_unrecognized_volume = 1005;
// How long a rescan waits for its block devices, and a removal for its device to go.
constexpr std::chrono::milliseconds device_wait{10000};
constexpr std::chrono::milliseconds look_again{20};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool digits_only(const std::string& text) {
    return !text.empty() && text.size() < 9 && std::all_of(text.begin(), text.end(), ::isdigit);
}

// "physicaldrive12" -> 12, "scsi3:" -> 3; -1 when `name` is not `prefix` + digits + `suffix`.
int numbered(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0) return -1;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return -1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return digits_only(digits) ? std::stoi(digits) : -1;
}

std::string first_line(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string fixed(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

bool has_block_device(const fs::path& scsi_device) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scsi_device / "block", error)) {
        (void)entry;
        return true;
    }
    return false;
}

std::string address_of(const LinuxDisk& d) {
    return std::to_string(d.host) + ":" + std::to_string(d.channel) + ":" + std::to_string(d.target) + ":" +
           std::to_string(d.lun);
}

// Waits, up to the device wait, until `done` holds.
template <typename Done>
bool wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + limit(device_wait);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(look_again);
    }
    return true;
}

// Where a mounted volume lies: its disk and partition (0: the whole disk).
struct VolumePlace {
    int disk = -1;
    int partition = 0;
};

// The disk and partition that the block device `source` is, or that the
// loop device `source` sits on.
VolumePlace place_of(const std::vector<LinuxDisk>& disks, const std::string& source) {
    std::string backing;
    std::int64_t offset = 0;
    const bool loop = loop_backing(source, backing, offset);
    for (std::size_t n = 0; n < disks.size(); ++n) {
        const LinuxDisk& d = disks[n];
        const int number = static_cast<int>(n);
        if (d.device == source) return {number, 0};
        for (const LinuxPartition& p : d.partitions) {
            if (!p.device.empty() && p.device == source) return {number, p.number};
            if (loop && backing == d.device && offset == p.start) return {number, p.number};
        }
        if (loop && backing == d.device && offset == 0) return {number, 0};
    }
    return {};
}

// The old platform's layout: the primary table's four entries, then each
// logical or further partition as the first of a group of four; a disk
// without a table but with a filesystem on it is one volume, partition 1.
DriveLayout layout_of(const LinuxDisk& d) {
    DriveLayout layout;
    layout.signature = d.signature;
    if (d.table.empty()) {
        if (!d.filesystem.empty()) {
            layout.entries.resize(4);
            layout.entries[0] = {0, d.size, 1, 0, false};
        }
        return layout;
    }
    layout.entries.resize(4);
    for (const LinuxPartition& p : d.partitions) {
        const PartitionEntry entry{p.start, p.length, p.number, p.type, false};
        if (d.table == "dos" && p.number >= 1 && p.number <= 4) {
            layout.entries[static_cast<std::size_t>(p.number - 1)] = entry;
        } else {
            layout.entries.push_back(entry);
            layout.entries.resize(layout.entries.size() + 3);
        }
    }
    return layout;
}

int win_error(int error) {
    switch (error) {
        case 0: return device_ok;
        case EEXIST: return error_already_assigned;
        case ENOMEDIUM: return error_unrecognized_volume;
        case EBUSY: return error_access_denied;
        case EACCES:
        case EPERM: return error_access_denied;
        case ENOENT:
        case ENXIO:
        case ENODEV: return error_file_not_found;
        case EINVAL: return error_not_ready;
        default: return error_gen_failure;
    }
}

class LinuxDiskDevices : public DiskDevices {
public:
    explicit LinuxDiskDevices(std::function<std::string()> sysfs_root) : sysfs_root_(std::move(sysfs_root)) {}

    int define_dos_device(const std::string& name, const std::string& target) override {
        const std::string mount_point = letter_mount_point(name);
        if (mount_point.empty()) return error_not_supported;
        VolumeSource volume;
        if (int status = volume_of_target(target, volume); status != 0) return status;
        return win_error(mount_volume(volume, mount_point));
    }

    int remove_dos_device(const std::string& name) override {
        const std::string mount_point = letter_mount_point(name);
        if (!mount_point.empty()) return remove_letter(mount_point);
        const int number = numbered(lower(name), "physicaldrive", "");
        if (number < 0) return error_file_not_found;
        return remove_disk(number);
    }

    int query_dos_device(const std::string& name, std::string& target) override {
        const std::string mount_point = letter_mount_point(name);
        MountEntry mount;
        if (!mount_point.empty()) {
            if (!mount_at(mount_point, mount)) return error_file_not_found;
            target = mount.source;
            return device_ok;
        }
        const std::string n = lower(name);
        if (const int disk = numbered(n, "physicaldrive", ""); disk >= 0) {
            const std::vector<LinuxDisk> all = list_scsi_disks(sysfs_root_());
            if (disk >= static_cast<int>(all.size())) return error_file_not_found;
            target = all[static_cast<std::size_t>(disk)].device;
            return device_ok;
        }
        if (const int host = numbered(n, "scsi", ":"); host >= 0 && fs::exists(host_dir(host))) {
            target = host_dir(host);
            return device_ok;
        }
        return error_file_not_found;
    }

    int open(const std::string& device, bool, int& handle) override {
        Opened opened;
        const std::string n = lower(device);
        opened.mount_point = letter_mount_point(n);
        MountEntry mount;
        if (!opened.mount_point.empty()) {
            if (!mount_at(opened.mount_point, mount)) return error_file_not_found;
            opened.kind = Opened::letter;
        } else if ((opened.number = numbered(n, "physicaldrive", "")) >= 0) {
            if (opened.number >= static_cast<int>(list_scsi_disks(sysfs_root_()).size())) return error_file_not_found;
            opened.kind = Opened::disk;
        } else if ((opened.number = numbered(n, "scsi", ":")) >= 0) {
            if (!fs::exists(host_dir(opened.number))) return error_file_not_found;
            opened.kind = Opened::adapter;
        } else {
            return error_file_not_found;
        }
        handle = next_handle_++;
        handles_[handle] = opened;
        return device_ok;
    }

    void close(int handle) override { handles_.erase(handle); }

    // The kernel's nearest to a lock: a mount marked to expire refuses while
    // in use (EBUSY) and is otherwise left as it is (EAGAIN) until the
    // dismount; one that had been marked already goes at once.
    int lock_volume(int handle) override {
        if (int status = mounted_letter(handle); status != 0) return status;
        Opened& o = handles_[handle];
        if (::umount2(o.mount_point.c_str(), MNT_EXPIRE | UMOUNT_NOFOLLOW) == 0) {
            o.unmounted = true;
            return device_ok;
        }
        return errno == EAGAIN ? device_ok : win_error(errno);
    }

    int dismount_volume(int handle) override {
        const Opened* o = find(handle);
        if (o != nullptr && o->unmounted) return device_ok;
        if (int status = mounted_letter(handle); status != 0) return status;
        return win_error(unmount_volume(handles_[handle].mount_point));
    }

    int unlock_volume(int handle) override {
        const Opened* o = find(handle);
        return o == nullptr || o->kind != Opened::letter ? error_invalid_function : device_ok;
    }

    int get_drive_layout(int handle, std::size_t buffer_bytes, DriveLayout& layout) override {
        LinuxDisk disk;
        VolumePlace place;
        if (int status = disk_behind(handle, disk, place); status != 0) return status;
        layout = layout_of(disk);
        return layout_bytes(layout) > buffer_bytes ? error_insufficient_buffer : device_ok;
    }

    // The partition tables of a Linux host stay as their owners wrote them.
    int set_drive_layout(int, std::size_t, const DriveLayout&) override { return error_not_supported; }

    int get_partition_info(int handle, PartitionEntry& partition) override {
        LinuxDisk disk;
        VolumePlace place;
        if (int status = disk_behind(handle, disk, place); status != 0) return status;
        partition = PartitionEntry{0, disk.size, 0, 0, false};
        if (disk.table.empty() && !disk.filesystem.empty()) partition.number = 1;
        for (const LinuxPartition& p : disk.partitions) {
            if (p.number == place.partition) partition = {p.start, p.length, p.number, p.type, false};
        }
        return device_ok;
    }

    int get_scsi_address(int handle, ScsiAddress& address) override {
        LinuxDisk disk;
        VolumePlace place;
        if (int status = disk_behind(handle, disk, place); status != 0) return status;
        address = {disk.host, disk.channel, disk.target, disk.lun};
        return device_ok;
    }

    // Linux finds new disks at the rescan itself.
    int find_new_devices(int handle) override {
        return find(handle) == nullptr ? error_invalid_handle : error_no_more_files;
    }

    int rescan_bus(int handle) override {
        const Opened* o = find(handle);
        if (o == nullptr || o->kind != Opened::adapter) return error_invalid_handle;
        if (!rescan_scsi_host(sysfs_root_(), o->number).empty()) return error_not_supported;
        // The kernel (or udev) makes the block devices a moment after the scan.
        wait_until([&] { return disks_of_host_ready(o->number); });
        return device_ok;
    }

    int get_inquiry_data(int handle, std::size_t buffer_bytes, std::vector<InquiryUnit>& units) override {
        units.clear();
        const Opened* o = find(handle);
        if (o == nullptr || o->kind != Opened::adapter) return error_invalid_handle;
        for (const fs::path& dir : units_of_host(o->number)) {
            int h = 0, bus = 0, target = 0, lun = 0;
            std::sscanf(dir.filename().c_str(), "%d:%d:%d:%d", &h, &bus, &target, &lun);
            std::string inquiry = fixed(first_line(dir / "vendor"), 8) + fixed(first_line(dir / "model"), 16) +
                                  fixed(first_line(dir / "rev"), 4);
            const bool claimed = fs::exists(dir / "driver") || has_block_device(dir);
            units.push_back({bus, target, lun, claimed, inquiry});
        }
        std::sort(units.begin(), units.end(), [](const InquiryUnit& a, const InquiryUnit& b) {
            return std::tie(a.bus, a.target, a.lun) < std::tie(b.bus, b.target, b.lun);
        });
        return inquiry_bytes(units.size()) > buffer_bytes ? error_insufficient_buffer : device_ok;
    }

    int os_major_version() override { return 5; }

    bool letters_of_its_own() override { return false; }

private:
    struct Opened {
        enum Kind { adapter, disk, letter } kind = disk;
        int number = -1;          // adapter or disk number
        std::string mount_point;  // a letter's
        bool unmounted = false;   // the lock took the mount away
    };

    std::vector<LinuxDisk> disks() const {
        std::string error;
        return list_linux_disks(sysfs_root_(), error);
    }

    std::string host_dir(int host) const { return sysfs_root_() + "/class/scsi_host/host" + std::to_string(host); }

    std::vector<fs::path> units_of_host(int host) const {
        std::vector<fs::path> found;
        std::error_code error;
        const std::string prefix = std::to_string(host) + ":";
        for (const auto& entry : fs::directory_iterator(sysfs_root_() + "/bus/scsi/devices", error)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

    // Every disk of the host has its block device and its node in /dev.
    bool disks_of_host_ready(int host) const {
        for (const fs::path& dir : units_of_host(host)) {
            if (first_line(dir / "type") != "0") continue;
            if (!has_block_device(dir)) return false;
            std::error_code error;
            for (const auto& block : fs::directory_iterator(dir / "block", error)) {
                if (!fs::exists("/dev/" + block.path().filename().string())) return false;
            }
        }
        return true;
    }

    const Opened* find(int handle) const {
        auto o = handles_.find(handle);
        return o == handles_.end() ? nullptr : &o->second;
    }

    int mounted_letter(int handle) const {
        const Opened* o = find(handle);
        if (o == nullptr || o->kind != Opened::letter) return error_invalid_function;
        MountEntry mount;
        return mount_at(o->mount_point, mount) ? device_ok : error_not_ready;
    }

    // The disk of a disk handle, or the disk under a letter's volume.
    int disk_behind(int handle, LinuxDisk& disk, VolumePlace& place) const {
        const Opened* o = find(handle);
        if (o == nullptr || o->kind == Opened::adapter) return error_invalid_function;
        const std::vector<LinuxDisk> all = disks();
        place = {o->number, 0};
        if (o->kind == Opened::letter) {
            MountEntry mount;
            if (!mount_at(o->mount_point, mount)) return error_not_ready;
            place = place_of(all, mount.source);
        }
        if (place.disk < 0 || place.disk >= static_cast<int>(all.size())) return error_not_ready;
        disk = all[static_cast<std::size_t>(place.disk)];
        return device_ok;
    }

    int volume_of_target(const std::string& target, VolumeSource& volume) const {
        if (!target.empty() && target[0] == '/') {
            volume.device = target;
            return device_ok;
        }
        int disk = -1, partition = -1;
        char end = 0;
        if (std::sscanf(lower(target).c_str(), "\\device\\harddisk%d\\partition%d%c", &disk, &partition, &end) != 2 ||
            disk < 0 || partition < 0) {
            return error_file_not_found;
        }
        const std::vector<LinuxDisk> all = disks();
        if (disk >= static_cast<int>(all.size())) return error_file_not_found;
        const LinuxDisk& d = all[static_cast<std::size_t>(disk)];
        volume.device = d.device;
        if (partition == 0 || (partition == 1 && d.table.empty())) return device_ok;
        for (const LinuxPartition& p : d.partitions) {
            if (p.number != partition) continue;
            if (!p.device.empty()) {
                volume.device = p.device;
            } else {
                volume.offset = p.start;
                volume.length = p.length;
            }
            return device_ok;
        }
        return error_file_not_found;
    }

    static int remove_letter(const std::string& mount_point) {
        MountEntry mount;
        const bool mounted = mount_at(mount_point, mount);
        if (mounted) {
            if (int status = win_error(unmount_volume(mount_point)); status != 0) return status;
        }
        std::error_code error;
        const bool removed = fs::remove(mount_point, error);
        return mounted || removed ? device_ok : error_file_not_found;
    }

    int remove_disk(int number) const {
        const std::vector<LinuxDisk> all = disks();
        if (number >= static_cast<int>(all.size())) return error_file_not_found;
        const LinuxDisk& disk = all[static_cast<std::size_t>(number)];
        for (const MountEntry& m : list_mounts()) {
            if (place_of(all, m.source).disk == number) return error_access_denied;
        }
        const std::string root = sysfs_root_();
        if (!delete_scsi_device(root, disk).empty()) return error_access_denied;
        const std::string dir = root + "/bus/scsi/devices/" + address_of(disk);
        return wait_until([&] { return !fs::exists(dir); }) ? device_ok : error_gen_failure;
    }

    std::function<std::string()> sysfs_root_;
    std::map<int, Opened> handles_;
    int next_handle_ = 1;
};

}  // namespace

DiskDevices* linux_disk_devices(std::function<std::string()> sysfs_root) {
    return new LinuxDiskDevices(std::move(sysfs_root));
}

}  // namespace zov::platform
