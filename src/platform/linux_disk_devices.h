// The Linux implementation of platform/disk_devices.h, over the SCSI disks
// of a sysfs root (platform/linux_disks.h) and the mounts of the drive
// letters (platform/linux_mounts.h):
//
//   "physicaldriveN"  the N-th SCSI disk with a block device, in address
//                     order (H:C:T:L); its target is its block device
//   "scsiN:"          SCSI host N (ROOT/class/scsi_host/hostN)
//   "e:"              the mount point of letter E; defined while something
//                     is mounted there, its target the mount's source
//
// Defining a letter mounts the volume its target names:
// "\Device\HarddiskN\PartitionM" (partition M of disk N, 0 the whole disk;
// on a disk without a partition table, partition 1 is the filesystem on the
// whole disk) or a block device path. Removing a letter unmounts it (a busy
// volume refuses, 5) and removes the mount point; removing a disk's name
// deletes the SCSI device (refused, 5, while one of its volumes is
// mounted). The lock refuses a busy volume (5); dismounting unmounts, and
// refuses a busy volume too. A rescan writes the host's scan
// file and waits for the block devices of its disks.
#pragma once

#include <functional>
#include <string>

namespace zov::platform {

class DiskDevices;

// `sysfs_root` gives the root at each request (so a simulated host's root
// may change with its boot). Owned by the caller.
DiskDevices* linux_disk_devices(std::function<std::string()> sysfs_root);

}  // namespace zov::platform
