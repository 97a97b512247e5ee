// Drive letters on Linux: a letter is a mount point under the mount root
// (letter E is ROOT/E): ZOV_MOUNT_ROOT when set, else what the "mount_root"
// line of the zov.ini beside the running program names, else /mnt/zov. The
// disk and volume library reads it itself, so the service, its tools and
// the library agree without being told. A letter is
// in use while something is mounted at its mount point, whatever it is.
// Mounting takes the filesystem type from the volume itself (libblkid); a
// volume that lies inside a disk without a device node of its own (a loop
// device's partition) is mounted through a loop device over its bytes that
// goes again with the unmount. An unmount never forces: a busy volume
// stays mounted and the unmount says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::platform {

// The mount root, read at each call (a path keeps its case, trailing "/" go).
std::string mount_root();
// The "mount_root" line of the zov.ini at `path`; "" when it has none.
std::string mount_root_of_ini(const std::string& path);

// ROOT/X for a letter ("e", "E:"); "" when it is not a drive letter.
std::string letter_mount_point(const std::string& letter);

struct MountEntry {
    std::string source;  // "/dev/loop3"
    std::string target;  // the mount point
    std::string type;
};

// The mounts of this process's namespace, in the order the kernel lists them.
std::vector<MountEntry> list_mounts();
// The mount at `target` (the last one mounted over it); false when none.
bool mount_at(const std::string& target, MountEntry& entry);

// A volume: the device holding it and, for a volume inside it, its bytes.
struct VolumeSource {
    std::string device;       // block device
    std::int64_t offset = 0;  // bytes from the device's start
    std::int64_t length = 0;  // 0: to the device's end
};

// Mounts `volume` read-write at `target` (created when missing) with the
// filesystem type found on it. 0 or an errno value (ENOMEDIUM: no
// filesystem on it; EEXIST: something is mounted there already).
int mount_volume(const VolumeSource& volume, const std::string& target);

// Unmounts `target` without force: 0, EBUSY while it is in use, EINVAL when
// nothing is mounted there, or another errno value.
int unmount_volume(const std::string& target);

// The file behind loop device `device` ("/dev/loop3") and the offset it
// starts at; false when `device` is no attached loop device.
bool loop_backing(const std::string& device, std::string& file, std::int64_t& offset);

}  // namespace zov::platform
