// Simulated hosts: the files a host keeps in the SAN directory (its OS
// flavour, its System log, its adapters and its device state, which
// platform/sim_devices.h keeps), and what `sansim show ... host` and
// `sansim cat` print from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "array_model.h"

namespace zov::sim {

struct HostAdapter {
    std::string wwid;  // 16 upper-case hexadecimal digits
    int port = 1;      // the host's SCSI port number of this adapter
};

struct HostSpec {
    std::string name;  // lower case
    std::string os = "nt5";  // or "nt4", or "linux": a real Linux host (linux_host.h)
    std::string sysfs;       // linux: the root of its sysfs tree ("": SAN/hosts/NAME/sys)
    std::vector<HostAdapter> adapters;
    int boot_disks = 1;
    bool boot_record = true;     // false: the System log stays empty
    std::int64_t boot_time = 0;  // 0: the time the host is created
};

// Creates or replaces the host's files under SAN/hosts/NAME/ and boots it
// seeing what `subsystem` presents; "" or the failure. REQUIRES the SAN
// directory's lock.
std::string write_host(const std::string& san, const HostSpec& host, std::int64_t now, const Subsystem& subsystem);

// The host's adapters, disks, LUNs and drive letters as text; "" with
// `error` set when the host does not exist.
std::string show_host(const std::string& san, const std::string& host, const Subsystem& subsystem,
                      std::string& error);

// The data the host sees under drive `letter` ("E", "E:" ...); "" with
// `error` set when there is no such letter.
std::string host_letter_data(const std::string& san, const std::string& host, const std::string& letter,
                             const Subsystem& subsystem, std::string& error);

}  // namespace zov::sim
