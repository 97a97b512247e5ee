// The fourteen exports: each runs its device requests in the order the
// library always used and composes its report (report.h) before copying it
// to the caller's buffer.
#include "dskvol/dskvol.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dskvol/error_description.h"
#include "dskvol/report.h"
#include "platform/disk_devices.h"

namespace {

using zov::dskvol::error_description;
using zov::dskvol::report_add;
using zov::dskvol::report_clear;
using zov::dskvol::report_copy;
using zov::dskvol::report_text;
namespace platform = zov::platform;

constexpr int missing_argument = platform::error_invalid_parameter;
constexpr std::size_t layout_buffer = 2048;
constexpr std::size_t signature_layout_buffer = 1024;
constexpr std::size_t inquiry_buffer = 2048;
constexpr int scan_adapters = 64;
constexpr int info_disks = 100;

// The library's process-wide state: the open device and whether the last
// request succeeded.
int device_handle = -1;
bool last_success = false;

platform::DiskDevices& devices() { return platform::disk_devices(); }

bool missing(const char* text) { return text == nullptr || *text == '\0'; }

int open_device(const char* name, bool share_write = true) {
    int handle = -1;
    int status = devices().open(name, share_write, handle);
    last_success = status == 0;
    device_handle = last_success ? handle : -1;
    return status;
}

void close_device() {
    if (device_handle >= 0) devices().close(device_handle);
    device_handle = -1;
}

int finish(int status, char* out) {
    report_copy(out);
    return status;
}

int define_name(const char* kind, const char* name, const char* target, char* out) {
    report_clear();
    if (missing(name)) {
        report_add("%s Failed: %s\n", kind, error_description(missing_argument));
        return finish(missing_argument, out);
    }
    int status = devices().define_dos_device(name, target == nullptr ? "" : target);
    if (status == 0) {
        report_add("%s %s Successful.\n", kind, name);
    } else {
        report_add("%s Failed: %s\n", kind, error_description(status));
    }
    return finish(status, out);
}

int remove_name(const char* kind, const char* name, char* out) {
    report_clear();
    if (missing(name)) {
        report_add("%s Failed: %s\n", kind, error_description(missing_argument));
        return finish(missing_argument, out);
    }
    int status = devices().remove_dos_device(name);
    if (status == 0) {
        report_add("%s %s Successful.\n", kind, name);
    } else {
        report_add("%s Failed: %s\n", kind, error_description(status));
    }
    return finish(status, out);
}

// [remove]: the name goes after the dismount; its report follows the
// dismount report and its status is the result.
int remove_after_dismount(const char* volume) {
    std::string dismount_report = report_text();
    char remove_report[zov::dskvol::report_capacity];
    int status = remove_name("REMOVE VOLUME", volume, remove_report);
    report_clear();
    report_add("%s%s", dismount_report.c_str(), remove_report);
    return status;
}

int dismount_locked(const char* volume, unsigned char remove, bool share_write, char* out) {
    report_clear();
    if (missing(volume)) {
        report_add("DISMOUNT VOLUME failed: Device may not exist: %s\n", error_description(missing_argument));
        return finish(missing_argument, out);
    }
    int status = open_device(volume, share_write);
    if (status != 0) {
        report_add("DISMOUNT VOLUME failed: Device may not exist: %s\n", error_description(status));
        return finish(status, out);
    }
    status = devices().lock_volume(device_handle);
    if (status != 0) {
        report_add("DISMOUNT VOLUME failed: Could not obtain lock: %s\n", error_description(status));
        close_device();
        return finish(status, out);
    }
    status = devices().dismount_volume(device_handle);
    if (status != 0) {
        report_add("DISMOUNT VOLUME failed: Could not dismount device: %s\n", error_description(status));
        devices().unlock_volume(device_handle);
        close_device();
        return finish(status, out);
    }
    report_add("DISMOUNT VOLUME %s Successful.\n", volume);
    if (remove != 0) status = remove_after_dismount(volume);
    int unlock = devices().unlock_volume(device_handle);
    if (unlock != 0) {
        report_clear();
        report_add("DISMOUNT VOLUME failed: Could not unlock device: %s\n", error_description(unlock));
        status = unlock;
    }
    close_device();
    return finish(status, out);
}

void partition_list(const platform::DriveLayout& layout) {
    for (std::size_t k = 0; k < layout.entries.size() / 4; ++k) {
        const platform::PartitionEntry& p = layout.entries[4 * k];
        if (p.number < 1 || p.number > 127) continue;
        report_add("     Partition #%d:\n", p.number);
        report_add("        Starting Offset = 0x%x\n", static_cast<unsigned>(p.starting_offset));
        report_add("        Partition Length = %u\n", static_cast<unsigned>(p.length));
        report_add("\n");
    }
}

std::string target_of(const std::string& name) {
    std::string target;
    devices().query_dos_device(name, target);
    return target;
}

// Every readable disk physicaldrive0..99; the others are skipped.
int all_disks_info(char* out) {
    for (int n = 0; n < info_disks; ++n) {
        const std::string name = "physicaldrive" + std::to_string(n);
        if (open_device(name.c_str()) != 0) continue;
        platform::DriveLayout layout;
        if (devices().get_drive_layout(device_handle, layout_buffer, layout) == 0) {
            report_add("\nDevice Information for Disk%d (%s)\n\n", n, target_of(name).c_str());
            report_add("     Signature = 0x%x\n\n", static_cast<unsigned>(layout.signature));
            partition_list(layout);
        }
        close_device();
    }
    return finish(0, out);
}

// One adapter of a scan: "" when it was reported, else the failure status
// (for a single adapter) in `status`. Returns false when the scan must end.
bool scan_adapter(const std::string& adapter, bool single, int& status) {
    int opened = open_device(adapter.c_str());
    if (opened != 0) {
        if (!single) return true;
        report_add("SCAN DEVICES failed: Device may not exist: %s\n", error_description(opened));
        status = opened;
        return false;
    }
    // A failure of a single adapter's scan ends the scan at that request.
    int rescan = devices().rescan_bus(device_handle);
    if (rescan != 0 && single) {
        report_add("SCAN DEVICES Failed: %s\n", error_description(rescan));
        status = rescan;
        close_device();
        return false;
    }
    std::vector<platform::InquiryUnit> units;
    int inquiry = devices().get_inquiry_data(device_handle, inquiry_buffer, units);
    if (inquiry == 0) {
        report_add("\nInformation for %s\n\n", adapter.c_str());
        report_add("     Bus TID LUN Claimed  Vendor     Product      FW \n");
        report_add("     --- --- --- ------- +-------+---------------+---\n");
        for (const platform::InquiryUnit& u : units) {
            report_add("      %d   %d  %3d    %s    %.28s ", u.bus, u.target, u.lun, u.claimed ? "Y" : "N",
                       u.inquiry.c_str());
            report_add("\n");
        }
        report_add("\n");
    } else if (single) {
        report_add("DEVICE INQUIRY Failed: %s\n", error_description(inquiry));
        status = inquiry;
        close_device();
        return false;
    }
    close_device();
    if (open_device("c:") == 0) {
        if (devices().os_major_version() < 5) {
            if (devices().find_new_devices(device_handle) == 0) {
                report_add("     Found 1 or more new devices on %s\n\n", adapter.c_str());
            } else {
                report_add("     Found NO new devices on %s\n\n", adapter.c_str());
            }
        }
        close_device();
    }
    return true;
}

// The layout of `disk` with its signature replaced; shared by the two
// signature exports.
int set_signature(const char* kind, const char* disk, std::size_t buffer, bool erase, std::uint32_t signature,
                  char* out) {
    int status = open_device(disk);
    if (status != 0) {
        report_add("%s failed: Device may not exist: %s\n", kind, error_description(status));
        return finish(status, out);
    }
    platform::DriveLayout layout;
    status = devices().get_drive_layout(device_handle, buffer, layout);
    if (status != 0) {
        report_add("%s: Could not get device information: %s\n", kind, error_description(status));
        close_device();
        return finish(status, out);
    }
    layout.signature = erase ? 0 : signature;
    status = devices().set_drive_layout(device_handle, buffer, layout);
    if (status != 0) {
        report_add("%s: Could not %s signature: %s\n", kind, erase ? "erase" : "write", error_description(status));
    } else {
        report_add("%s Signature on %s Successful.\n", erase ? "Erase" : "Write", disk);
    }
    close_device();
    return finish(status, out);
}

}  // namespace

extern "C" {

int addVolume(const char* name, const char* target, char* out) { return define_name("ADD VOLUME", name, target, out); }

int removeVolume(const char* name, char* out) { return remove_name("REMOVE VOLUME", name, out); }

int addDevice(const char* name, const char* target, char* out) { return define_name("ADD DEVICE", name, target, out); }

int removeDevice(const char* name, char* out) { return remove_name("REMOVE DEVICE", name, out); }

int dismountVolume(const char* volume, unsigned char remove, char* out) {
    return dismount_locked(volume, remove, true, out);
}

int dismountVolumeNoFlush(const char* volume, unsigned char remove, char* out) {
    return dismount_locked(volume, remove, false, out);
}

int forcedDismountVolume(const char* volume, unsigned char remove, char* out) {
    report_clear();
    if (missing(volume)) {
        report_add("DISMOUNT VOLUME failed: Device may not exist: %s\n", error_description(missing_argument));
        return finish(missing_argument, out);
    }
    int status = open_device(volume);
    if (status != 0) {
        report_add("DISMOUNT VOLUME failed: Device may not exist: %s\n", error_description(status));
        return finish(status, out);
    }
    status = devices().dismount_volume(device_handle);
    if (status != 0) {
        report_add("DISMOUNT VOLUME failed: Could not dismount device: %s\n", error_description(status));
    } else {
        report_add("FORCED DISMOUNT VOLUME %s Successful.\n", volume);
        if (remove != 0) status = remove_after_dismount(volume);
    }
    close_device();
    return finish(status, out);
}

int forcedDismountVolumeNoFlush(const char* volume, unsigned char remove, char* out) {
    report_clear();
    int status = missing_argument;
    bool dismounted = false;
    for (int attempt = 0; attempt < 1000 && !missing(volume); ++attempt) {
        status = open_device(volume, false);
        if (status != 0) continue;
        status = devices().dismount_volume(device_handle);
        if (status == 0) {
            dismounted = true;
            break;
        }
        close_device();
    }
    if (!dismounted) {
        report_add("DISMOUNT VOLUME failed: Could not dismount device: %s\n", error_description(status));
        return finish(status, out);
    }
    report_add("FORCED DISMOUNT VOLUME %s Successful.\n", volume);
    if (remove != 0) status = remove_after_dismount(volume);
    close_device();
    return finish(status, out);
}

int displayInfo(const char* name, char* out) {
    report_clear();
    std::string target;
    int status = 0;
    if (!missing(name)) {
        status = devices().query_dos_device(name, target);
        if (status == 0) {
            report_add("Disk and Partition information for %s%s\n", name, target.c_str());
        } else {
            report_add("DISPLAY VOLUME Failed: %s\n", error_description(status));
        }
        return finish(status, out);
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string drive = std::string(1, letter) + ":";
        target.clear();
        status = devices().query_dos_device(drive, target);
        if (status == 0) report_add("%s%s\n", drive.c_str(), target.c_str());
    }
    return finish(status, out);
}

int getDeviceInfo(const char* device, char* out) {
    report_clear();
    if (missing(device)) return all_disks_info(out);
    int status = open_device(device);
    if (status != 0) {
        report_add("DEVICE INFO: Could not get device information: %s\n", error_description(status));
        return finish(status, out);
    }
    const std::string target = target_of(device);
    platform::DriveLayout layout;
    status = devices().get_drive_layout(device_handle, layout_buffer, layout);
    if (status != 0) {
        report_add("DEVICE INFO: Could not get device information: %s\n", error_description(status));
        close_device();
        return finish(status, out);
    }
    if (std::strchr(device, ':') != nullptr) {
        platform::PartitionEntry partition;
        status = devices().get_partition_info(device_handle, partition);
        if (status != 0) {
            report_add("DEVICE INFO: Could not get device information: %s\n", error_description(status));
        } else {
            report_add("\nDevice Information for %s (%s)\n\n", device, target.c_str());
            report_add("     Partition #%d\n", partition.number);
            report_add("     Signature = 0x%x\n", static_cast<unsigned>(layout.signature));
            report_add("     Starting Offset = 0x%x\n", static_cast<unsigned>(partition.starting_offset));
            report_add("     Partition Length = %u\n", static_cast<unsigned>(partition.length));
        }
    } else {
        report_add("\nDevice Information for %s (%s)\n\n", device, target.c_str());
        report_add("     Number of partitions = %d\n", static_cast<int>(layout.entries.size() / 4));
        report_add("     Signature = 0x%x\n\n", static_cast<unsigned>(layout.signature));
        partition_list(layout);
    }
    close_device();
    return finish(status, out);
}

int getSCSIInfo(const char* device, char* out) {
    report_clear();
    if (missing(device)) {
        report_add("GET SCSI Information Failed: %s\n", error_description(missing_argument));
        return finish(missing_argument, out);
    }
    int status = open_device(device);
    if (status != 0) {
        report_add("GET SCSI INFO failed: Device may not exist: %s\n", error_description(status));
        return finish(status, out);
    }
    platform::ScsiAddress address;
    status = devices().get_scsi_address(device_handle, address);
    if (status != 0) {
        report_add("SCSI INFO: Could not get scsi information: %d\n", status);
    } else {
        report_add("Port %d\nPathId %d\nTargetId %d\nLun %d", address.port, address.path_id, address.target_id,
                   address.lun);
    }
    close_device();
    return finish(status, out);
}

int forceScanDevices(const char* adapter, char* out) {
    report_clear();
    int status = 0;
    if (!missing(adapter)) {
        scan_adapter(adapter, true, status);
        return finish(status, out);
    }
    for (int n = 0; n < scan_adapters; ++n) scan_adapter("scsi" + std::to_string(n) + ":", false, status);
    return finish(status, out);
}

int eraseSignature(const char* disk, char* out) {
    report_clear();
    if (missing(disk)) {
        report_add("ERASE SIGNATURE failed: Device may not exist: %s\n", error_description(missing_argument));
        return finish(missing_argument, out);
    }
    return set_signature("ERASE SIGNATURE", disk, layout_buffer, true, 0, out);
}

int writeSignature(const char* disk, const char* signature, char* out) {
    report_clear();
    if (missing(disk) || missing(signature)) {
        report_add("WRITE SIGNATURE Failed: %s\n", error_description(missing_argument));
        return finish(missing_argument, out);
    }
    if (std::strlen(signature) != 8) {
        report_add("WRITE SIGNATURE: New signature needs to be 8 digits in length.\n");
        return finish(-1, out);
    }
    const auto value = static_cast<std::uint32_t>(std::strtoul(signature, nullptr, 16));
    return set_signature("WRITE SIGNATURE", disk, signature_layout_buffer, false, value, out);
}

}  // extern "C"
