// The disk and volume library's calls as the mount commands use them: each
// returns the library's report as text (its status where it matters), and
// the SCSI address of a device read from the report the way the commands
// always read it.
#pragma once

#include <string>

namespace zov {

std::string device_info(const std::string& device);  // getDeviceInfo ("" all disks)
std::string display_info();                          // displayInfo of every letter
int add_volume(const std::string& name, const std::string& target, std::string& report);
int remove_volume(const std::string& name, std::string& report);
int remove_device(const std::string& name, std::string& report);
int forced_dismount_volume(const std::string& volume, std::string& report);

// The words after "port", "lun" and "targetid" of getSCSIInfo's report
// (a blank appended, line feeds as blanks, lower case).
struct ScsiAddressWords {
    int port = 0;
    int lun = 0;
    int target = 0;
    std::string report;  // the report as read
};

// false when the report is a failure (it holds "scsi info"); `trace` prints
// "getSCSIInfo:%s:" for a success.
bool scsi_address_of(const std::string& device, ScsiAddressWords& address, bool trace);

}  // namespace zov
