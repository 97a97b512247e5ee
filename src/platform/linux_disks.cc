#include "linux_disks.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace zov::platform {

namespace fs = std::filesystem;

namespace {

constexpr int scsi_disk_type = 0;

std::string first_line(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

bool parse_address(const std::string& name, LinuxDisk& disk) {
    char end = 0;
    return std::sscanf(name.c_str(), "%d:%d:%d:%d%c", &disk.host, &disk.channel, &disk.target, &disk.lun, &end) == 4;
}

// A probe of one range of an open device, freed with it.
class Probe {
public:
    Probe(int fd, std::int64_t offset, std::int64_t size) : probe_(blkid_new_probe()) {
        if (probe_ != nullptr && blkid_probe_set_device(probe_, fd, offset, size) != 0) {
            blkid_free_probe(probe_);
            probe_ = nullptr;
        }
    }
    ~Probe() {
        if (probe_ != nullptr) blkid_free_probe(probe_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    blkid_probe get() const { return probe_; }
    std::string value(const char* name) const {
        const char* data = nullptr;
        std::size_t length = 0;
        if (blkid_probe_lookup_value(probe_, name, &data, &length) != 0 || data == nullptr) return "";
        return std::string(data, strnlen(data, length));
    }

private:
    blkid_probe probe_;
};

// The filesystem in bytes [offset, offset + size) of the device, if any.
void probe_filesystem(int fd, std::int64_t offset, std::int64_t size, std::string& type, std::string& uuid,
                      std::string& label) {
    Probe probe(fd, offset, size);
    if (probe.get() == nullptr) return;
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL |
                                                       BLKID_SUBLKS_USAGE);
    if (blkid_do_safeprobe(probe.get()) != 0) return;
    if (probe.value("USAGE") != "filesystem") return;  // swap, RAID members, crypto containers are no volumes
    type = probe.value("TYPE");
    uuid = probe.value("UUID");
    label = probe.value("LABEL");
}

// "0x1234abcd" (the MBR disk identifier as libblkid gives it) -> the number.
std::uint32_t mbr_identifier(const char* id) {
    if (id == nullptr) return 0;
    return static_cast<std::uint32_t>(std::strtoul(id, nullptr, 16));
}

// The kernel's node of partition `number` of the disk: the entry of the
// disk's sysfs directory that says it is that partition.
std::string partition_device(const fs::path& block_dir, const std::string& dev_dir, int number) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(block_dir, error)) {
        if (first_line(entry.path() / "partition") == std::to_string(number)) {
            return dev_dir + "/" + entry.path().filename().string();
        }
    }
    return "";
}

std::int64_t device_size(int fd) {
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return static_cast<std::int64_t>(bytes);
    struct stat st = {};
    return ::fstat(fd, &st) == 0 ? st.st_size : 0;  // an image file
}

}  // namespace

std::vector<LinuxPartition> LinuxDisk::volumes() const {
    std::vector<LinuxPartition> found;
    for (const LinuxPartition& p : partitions) {
        if (!p.filesystem.empty()) found.push_back(p);
    }
    return found;
}

std::string read_disk_layout(LinuxDisk& disk) {
    int fd = ::open(disk.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + disk.device + ": " + std::strerror(errno);
    disk.size = device_size(fd);
    disk.table.clear();
    disk.signature = 0;
    disk.partitions.clear();
    disk.filesystem.clear();
    {
        Probe probe(fd, 0, 0);
        if (probe.get() == nullptr) {
            ::close(fd);
            return "cannot probe " + disk.device;
        }
        blkid_probe_enable_superblocks(probe.get(), 0);
        blkid_probe_enable_partitions(probe.get(), 1);
        blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
        blkid_partlist list = blkid_probe_get_partitions(probe.get());
        blkid_parttable table = list != nullptr ? blkid_partlist_get_table(list) : nullptr;
        if (table != nullptr) {
            const char* type = blkid_parttable_get_type(table);
            disk.table = type != nullptr ? type : "";
            if (disk.table == "dos") disk.signature = mbr_identifier(blkid_parttable_get_id(table));
            const int count = blkid_partlist_numof_partitions(list);
            for (int i = 0; i < count; ++i) {
                blkid_partition part = blkid_partlist_get_partition(list, i);
                LinuxPartition p;
                p.number = blkid_partition_get_partno(part);
                p.start = static_cast<std::int64_t>(blkid_partition_get_start(part)) * 512;
                p.length = static_cast<std::int64_t>(blkid_partition_get_size(part)) * 512;
                p.type = blkid_partition_get_type(part);
                disk.partitions.push_back(p);
            }
        }
    }
    for (LinuxPartition& p : disk.partitions) probe_filesystem(fd, p.start, p.length, p.filesystem, p.uuid, p.label);
    if (disk.table.empty()) probe_filesystem(fd, 0, 0, disk.filesystem, disk.uuid, disk.label);
    ::close(fd);
    return "";
}

std::string filesystem_type(const std::string& device, std::int64_t offset, std::int64_t length) {
    int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string type, uuid, label;
    probe_filesystem(fd, offset, length, type, uuid, label);
    ::close(fd);
    return type;
}

std::vector<LinuxDisk> list_scsi_disks(const std::string& sysfs_root, const std::string& dev_dir) {
    std::vector<LinuxDisk> disks;
    std::error_code walk;
    for (const auto& entry : fs::directory_iterator(sysfs_root + "/bus/scsi/devices", walk)) {
        LinuxDisk disk;
        if (!parse_address(entry.path().filename().string(), disk)) continue;  // hostN, targetN:...
        const fs::path dir = entry.path();
        if (first_line(dir / "type") != std::to_string(scsi_disk_type)) continue;
        std::error_code none;
        fs::path block_dir;
        for (const auto& block : fs::directory_iterator(dir / "block", none)) block_dir = block.path();
        if (block_dir.empty()) continue;  // no block device (yet)
        disk.vendor = without_trailing_blanks(first_line(dir / "vendor"));
        disk.model = without_trailing_blanks(first_line(dir / "model"));
        disk.revision = without_trailing_blanks(first_line(dir / "rev"));
        disk.block = block_dir.filename().string();
        disk.device = dev_dir + "/" + disk.block;
        disks.push_back(disk);
    }
    std::sort(disks.begin(), disks.end(), [](const LinuxDisk& a, const LinuxDisk& b) {
        return std::tie(a.host, a.channel, a.target, a.lun) < std::tie(b.host, b.channel, b.target, b.lun);
    });
    return disks;
}

std::vector<LinuxDisk> list_linux_disks(const std::string& sysfs_root, std::string& error, const std::string& dev_dir) {
    std::vector<LinuxDisk> disks = list_scsi_disks(sysfs_root, dev_dir);
    error.clear();
    for (LinuxDisk& disk : disks) {
        std::string failed = read_disk_layout(disk);
        const fs::path block_dir = sysfs_root + "/bus/scsi/devices/" + std::to_string(disk.host) + ":" +
                                   std::to_string(disk.channel) + ":" + std::to_string(disk.target) + ":" +
                                   std::to_string(disk.lun) + "/block/" + disk.block;
        for (LinuxPartition& p : disk.partitions) p.device = partition_device(block_dir, dev_dir, p.number);
        if (!failed.empty() && error.empty()) error = failed;
    }
    return disks;
}

std::vector<int> list_scsi_hosts(const std::string& sysfs_root) {
    std::vector<int> hosts;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sysfs_root + "/class/scsi_host", error)) {
        int number = 0;
        char end = 0;
        if (std::sscanf(entry.path().filename().c_str(), "host%d%c", &number, &end) == 1) hosts.push_back(number);
    }
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

namespace {

// sysfs takes a request as one write into an existing attribute file.
std::string request(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    ssize_t written = ::write(fd, text.data(), text.size());
    const int saved = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) return "cannot write " + path + ": " + std::strerror(saved);
    return "";
}

}  // namespace

std::string rescan_scsi_host(const std::string& sysfs_root, int host) {
    return request(sysfs_root + "/class/scsi_host/host" + std::to_string(host) + "/scan", "- - -\n");
}

std::string delete_scsi_device(const std::string& sysfs_root, const LinuxDisk& disk) {
    const std::string address = std::to_string(disk.host) + ":" + std::to_string(disk.channel) + ":" +
                                std::to_string(disk.target) + ":" + std::to_string(disk.lun);
    return request(sysfs_root + "/bus/scsi/devices/" + address + "/delete", "1\n");
}

}  // namespace zov::platform
