// Disk and volume devices: DOS device names (drive letters and raw device
// links), opening a device, volume lock, dismount and unlock, drive layouts
// with their signature and partitions, SCSI addresses, bus rescans with their
// inquiry data, and the disk class driver's search for new disks. The disk
// and volume library (dskvol) is the one caller; it turns these calls into
// its reports.
//
// Every call answers a Windows system error code: 0 for success, otherwise
// the code the old platform gave at that failure (2 no such device, 1 a
// request the device does not take, 21 not ready, 87 bad parameter, 122
// buffer too small, 50 not supported). Device names are the Win32 device
// namespace's, compared without regard to case ("physicaldrive3", "e:",
// "scsi1:"); targets are NT object paths ("\Device\Harddisk3\Partition0",
// "\Device\HarddiskVolume5", "\Device\ScsiPort1").
//
// In simulation (ZOV_SAN_DIR set) the host's devices live in files of the
// SAN directory (platform/sim_devices.h), so every process that opens them,
// the service, the force-scan tool and the simulator, sees the same host. On
// Linux (and on a Linux host of the simulated SAN) they are the SCSI disks of
// the sysfs root and the mounts of the drive letters
// (platform/linux_disk_devices.h).
//
// Calls must not overlap (one caller thread at a time per process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zov::platform {

// A drive letter as a mount takes it: one letter a to z, lower case, no
// colon. Anything else would define (and later remove) a device name that
// is no drive letter.
inline bool is_drive_letter(const std::string& letter) {
    return letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z';
}

enum DeviceStatus : int {
    device_ok = 0,
    error_invalid_function = 1,
    error_file_not_found = 2,
    error_invalid_handle = 6,
    error_no_more_files = 18,
    error_not_ready = 21,
    error_not_supported = 50,
    error_invalid_parameter = 87,
    error_insufficient_buffer = 122,
};

// One entry of a drive layout (the old PARTITION_INFORMATION).
struct PartitionEntry {
    std::int64_t starting_offset = 0;  // bytes
    std::int64_t length = 0;           // bytes
    int number = 0;                    // 1.. for a partition, 0 for an unused entry
    int type = 0;                      // partition type byte (7: NTFS)
    bool boot = false;
};

// A disk's layout: its signature and its partition table, four entries per
// table of the master boot record (so `entries.size()` is a multiple of 4).
struct DriveLayout {
    std::uint32_t signature = 0;
    std::vector<PartitionEntry> entries;
};

// Bytes a layout takes in the old platform's buffer (8 + 32 per entry).
std::size_t layout_bytes(const DriveLayout& layout);

struct ScsiAddress {
    int port = 0;
    int path_id = 0;
    int target_id = 0;
    int lun = 0;
};

// One logical unit of an adapter's inquiry data.
struct InquiryUnit {
    int bus = 0;
    int target = 0;
    int lun = 0;
    bool claimed = false;  // a class driver owns it
    std::string inquiry;   // 28 bytes: vendor (8), product (16), revision (4)
};

// Bytes an adapter's inquiry data takes in the old platform's buffer.
std::size_t inquiry_bytes(std::size_t units);

class DiskDevices {
public:
    virtual ~DiskDevices() = default;

    // DefineDosDevice with a raw target path: `name` ("e:", "physicaldrive3")
    // now points to `target`.
    virtual int define_dos_device(const std::string& name, const std::string& target) = 0;
    // DefineDosDevice removing the definition of `name` (2 when it has none).
    virtual int remove_dos_device(const std::string& name) = 0;
    // QueryDosDevice: the target of `name` (2 when it has none).
    virtual int query_dos_device(const std::string& name, std::string& target) = 0;

    // Opens `device` (a DOS name); `share_write` false opens it shared for
    // reading only. `handle` is valid until close().
    virtual int open(const std::string& device, bool share_write, int& handle) = 0;
    virtual void close(int handle) = 0;

    // Volume requests (a handle on a volume).
    virtual int lock_volume(int handle) = 0;
    virtual int dismount_volume(int handle) = 0;
    virtual int unlock_volume(int handle) = 0;

    // Disk requests (a handle on a disk or on a volume of it). The buffer
    // sizes are the caller's: a layout that does not fit answers 122.
    virtual int get_drive_layout(int handle, std::size_t buffer_bytes, DriveLayout& layout) = 0;
    virtual int set_drive_layout(int handle, std::size_t buffer_bytes, const DriveLayout& layout) = 0;
    virtual int get_partition_info(int handle, PartitionEntry& partition) = 0;
    virtual int get_scsi_address(int handle, ScsiAddress& address) = 0;
    // The disk class driver looks for disks that no disk object holds yet
    // (NT 4); 18 when it found none.
    virtual int find_new_devices(int handle) = 0;

    // Adapter requests (a handle on "scsiN:").
    virtual int rescan_bus(int handle) = 0;
    virtual int get_inquiry_data(int handle, std::size_t buffer_bytes, std::vector<InquiryUnit>& units) = 0;

    // The operating system's major version (4: NT 4, 5: Windows 2000).
    virtual int os_major_version() = 0;

    // True where a new volume gets a drive letter of the system's own at
    // the rescan (Windows 2000); false where a letter is only what the
    // service defines (Linux: a mount point).
    virtual bool letters_of_its_own() { return true; }
};

// The process's devices, unless a test installed others: Linux's under
// ZOV_SYSFS_ROOT (default /sys) on a real host and on a Linux host of the
// simulated SAN (whose root, unless ZOV_SYSFS_ROOT names one, is the one its
// boot laid out), else the simulated host's when ZOV_SAN_DIR is set.
DiskDevices& disk_devices();
void set_disk_devices(DiskDevices* replacement);  // tests only; nullptr restores

}  // namespace zov::platform
