// The filesystem a path lives on: where it is mounted, and getting what
// the kernel holds of it in memory written to its device (syncfs). A split
// of the array copies the device alone, so a freeze counts only once what
// it froze has reached the device.
#pragma once

#include <string>

namespace zov::quiex {

// True when `path` is the root of a mounted filesystem.
bool is_mount_root(const std::string& path);

// The mount point of the filesystem that holds `path` (which must exist),
// "" when it cannot be found.
std::string mount_point_of(const std::string& path);

// Writes every change of the filesystem that holds `path` to its device:
// "" once done, else why not.
std::string write_filesystem_to_device(const std::string& path);

}  // namespace zov::quiex
