// The simulated host's disks and volumes, kept in files of the SAN directory
// so that every process sees one host: the service (through dskvol), the
// force-scan tool and the simulator (`sansim show`, `sansim cat`, `sim host`).
//
//   SAN/presented            written by the simulator after every change of
//                            the array: what each host adapter would find at
//                            its next bus rescan, one logical unit a line:
//                            "ADAPTER_WWID LUN disk|ccl SIZE_BLOCKS UNIT"
//                            (WWID 16 lower-case hexadecimal digits; "ccl" is
//                            the command console LUN, no disk)
//   SAN/hosts/NAME/devices   the host's device state, read and written only
//                            here (format in sim_devices.cc), under
//                            SAN/hosts/NAME/devices.lock
//
// What a host sees changes only at its own requests: a LUN appears in an
// adapter's inquiry data at the rescan of that adapter and is gone at the
// first rescan after the array stopped presenting it. Windows 2000 (nt5)
// makes a disk, its PhysicalDriveN name, a volume (HarddiskVolumeN, counted
// on until the next boot) and the next free drive letter of its own at that
// rescan, and removes them when the LUN goes. NT 4 (nt4) makes the disk only
// when the disk class driver is asked to find new devices, with the next disk
// number, no PhysicalDriveN name and no letter; its disk objects stay until
// the next boot (a LUN that comes back at the same address takes its old
// disk again; while it is away the disk is not ready). A boot (`sim host`)
// renumbers everything and gives the volumes that survive it the letters
// they had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::platform {

struct PresentedUnit {
    std::string adapter;  // 16 lower-case hexadecimal digits
    int lun = 0;
    bool disk = true;  // false: the command console LUN
    std::int64_t blocks = 0;
    std::string unit;  // the array's unit name (what the host's data reads)
};

struct SimAdapter {
    int port = 0;      // the host's SCSI port number ("ScsiN:")
    std::string wwid;  // "" for the local adapter of the boot disks (port 0)
};

struct SimDisk {
    int number = 0;  // N of \Device\HarddiskN and PhysicalDriveN
    int port = 0;
    int target = 0;
    int lun = 0;
    std::int64_t blocks = 0;
    std::uint32_t signature = 0;
    bool san = false;     // a LUN of the array (else a boot disk)
    bool ready = true;    // NT 4: false while its LUN is away
    std::string unit;     // san disks: the array's unit
};

struct SimVolume {
    int number = 0;  // N of \Device\HarddiskVolumeN (Windows 2000)
    int disk = 0;
    int partition = 1;
};

struct SimSeenUnit {  // a row of an adapter's inquiry data since its last rescan
    int port = 0;
    int target = 0;
    int lun = 0;
    bool disk = true;
    std::int64_t blocks = 0;
    std::string unit;
};

struct SimDosName {
    std::string name;    // as defined ("E:", "PhysicalDrive3")
    std::string target;  // NT object path
};

struct SimHostDevices {
    std::string os = "nt5";  // "nt4" or "nt5"
    int volumes_since_boot = 0;
    std::vector<SimAdapter> adapters;
    std::vector<SimDisk> disks;
    std::vector<SimVolume> volumes;
    std::vector<SimSeenUnit> seen;
    std::vector<SimDosName> dos_names;

    bool nt5() const { return os != "nt4"; }
};

// The whole-disk and first-partition geometry of every simulated disk: one
// partition from the second track to the end.
inline constexpr std::int64_t partition_offset = 32256;

// SAN/presented: "" or the failure.
std::string write_presented_units(const std::string& san, const std::vector<PresentedUnit>& units);
std::vector<PresentedUnit> read_presented_units(const std::string& san);

// Boots the simulated host: its adapters (ports and WWIDs; port 0 is the
// local adapter and always there), `boot_disks` local disks on port 0 (the
// first one drive C), then every adapter scanned as a boot scans it. Drive
// letters of the previous boot stay with the volumes of the same LUN and
// unit. "" or the failure.
std::string boot_sim_host(const std::string& san, const std::string& host, const std::string& os,
                          const std::vector<SimAdapter>& adapters, int boot_disks);

// The host's device state as it stands; false with `error` set when the host
// has none.
bool read_sim_host(const std::string& san, const std::string& host, SimHostDevices& devices, std::string& error);

// The disk behind drive letter `letter` ("E", "e:"), following the letter's
// target; nullptr with `error` set when there is none.
const SimDisk* disk_of_letter(const SimHostDevices& devices, const std::string& letter, std::string& error);

// The simulated implementation of platform/disk_devices.h for the host that
// ZOV_HOST_NAME names, in `san` ("": ZOV_SAN_DIR at each request). Owned by
// the caller.
class DiskDevices;
DiskDevices* simulated_disk_devices(const std::string& san);

}  // namespace zov::platform
