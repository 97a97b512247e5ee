// Loop devices over the array's images: how a real Linux host of the
// simulated SAN gets a block device for each LUN it sees. Attaching needs
// root and /dev/loop-control; every call answers "" or what went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::sim {

// A free loop device over bytes [offset, offset + size) of `image` (size > 0),
// read-write, with its partitions scanned by the kernel; `device` gets
// "/dev/loopN".
std::string attach_loop(const std::string& image, std::int64_t offset, std::int64_t size, std::string& device);

// Detaches `device` if it still sits on the file with inode `inode` (0:
// whatever file; a device that another user took since is left alone). A
// device in use (mounted, open) goes when its last user lets go, as the
// kernel does it.
std::string detach_loop(const std::string& device, std::uint64_t inode);

// The loop devices whose backing file lies under `dir` (an absolute path):
// "/dev/loopN" each.
std::vector<std::string> loops_under(const std::string& dir);

// The loop devices whose backing file is `file` (an absolute path).
std::vector<std::string> loops_on(const std::string& file);

// Detaches every loop device whose backing file lies under `dir`.
std::string detach_loops_under(const std::string& dir);

// "" when this machine can give loop devices (root, /dev/loop-control),
// else why not.
std::string loop_devices_missing();

}  // namespace zov::sim
