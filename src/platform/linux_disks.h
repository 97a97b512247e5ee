// The SCSI disks of a Linux host as its sysfs tree shows them: /sys on a
// real host, the simulated SAN's tree for a Linux host of the simulated SAN
// (sim/README.md, Linux hosts). Each disk comes with its SCSI address, its
// block device and, read from its partition table with libblkid, the MBR
// disk identifier (the same 32-bit number the old platform called the disk's
// signature) and its partitions with the filesystem each holds.
//
// Every call reads the tree and the devices anew; none keeps state. They
// may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::platform {

// One partition of a disk's table.
struct LinuxPartition {
    int number = 0;           // 1.. as the table numbers it
    std::int64_t start = 0;   // bytes from the disk's start
    std::int64_t length = 0;  // bytes
    int type = 0;             // the MBR partition type byte (0 on GPT)
    std::string device;       // its block device ("/dev/sdb1", "/dev/loop3p1"); "" when the kernel made none
    std::string filesystem;   // "ext4", "xfs" ...; "" when it holds none
    std::string uuid;
    std::string label;
};

struct LinuxDisk {
    int host = 0;  // the SCSI address: H:C:T:L
    int channel = 0;
    int target = 0;
    int lun = 0;
    std::string vendor;  // inquiry data, trailing blanks removed
    std::string model;
    std::string revision;
    std::string block;   // the block device's name ("sdb", "loop3")
    std::string device;  // its node ("/dev/sdb")
    std::int64_t size = 0;        // bytes
    std::string table;            // "dos", "gpt", "" without a partition table
    std::uint32_t signature = 0;  // the MBR disk identifier; 0 without an MBR
    std::vector<LinuxPartition> partitions;
    // A filesystem on the whole disk, no partition table in front of it.
    std::string filesystem;
    std::string uuid;
    std::string label;

    // The partitions that hold a filesystem: the disk's volumes.
    std::vector<LinuxPartition> volumes() const;
};

// Every SCSI disk (device type 0 with a block device) under
// SYSFS_ROOT/bus/scsi/devices, in address order, its block device node in
// `dev_dir`. A disk whose device cannot be read is listed with an empty
// table and no partitions, and `error` says why; "" when every disk was read.
std::vector<LinuxDisk> list_linux_disks(const std::string& sysfs_root, std::string& error,
                                        const std::string& dev_dir = "/dev");

// The same disks with their addresses, inquiry words and block devices
// only: no device is opened.
std::vector<LinuxDisk> list_scsi_disks(const std::string& sysfs_root, const std::string& dev_dir = "/dev");

// Reads the partition table and filesystems of `disk.device` into `disk`;
// "" or what went wrong.
std::string read_disk_layout(LinuxDisk& disk);

// The filesystem type in bytes [offset, offset + length) of `device`
// (length 0: to its end); "" when it holds none or cannot be read.
std::string filesystem_type(const std::string& device, std::int64_t offset, std::int64_t length);

// The SCSI hosts (adapters) under SYSFS_ROOT/class/scsi_host: their numbers, ascending.
std::vector<int> list_scsi_hosts(const std::string& sysfs_root);

// Asks for a scan of every channel, target and LUN of SCSI host `host`
// ("- - -" into its scan file). A kernel scans before the write returns;
// the block devices (and, in simulation, the devices themselves) may come
// a moment later, so a caller looks for them until they are there. "" or
// what went wrong.
std::string rescan_scsi_host(const std::string& sysfs_root, int host);

// Removes the SCSI device of `disk` ("1" into its delete file); "" or what went wrong.
std::string delete_scsi_device(const std::string& sysfs_root, const LinuxDisk& disk);

}  // namespace zov::platform
