#include "loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace zov::sim {

namespace fs = std::filesystem;

namespace {

constexpr int attach_attempts = 20;  // other processes may take the free device first

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// What /sys/block/loopN/loop/backing_file says, without the kernel's
// " (deleted)" for a file that was removed since.
std::string backing_file(const std::string& name) {
    std::ifstream file("/sys/block/" + name + "/loop/backing_file");
    std::string path;
    std::getline(file, path);
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.erase(path.size() - deleted.size());
    }
    return path;
}

// LOOP_CONFIGURE does it in one step; older kernels take the file, then its status.
int configure(int loop, int backing, std::int64_t offset, std::int64_t size) {
    loop_config config = {};
    config.fd = static_cast<std::uint32_t>(backing);
    config.info.lo_offset = static_cast<std::uint64_t>(offset);
    config.info.lo_sizelimit = static_cast<std::uint64_t>(size);
    config.info.lo_flags = LO_FLAGS_PARTSCAN;
    if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) return 0;
    if (errno != EINVAL && errno != ENOTTY) return -1;
    if (::ioctl(loop, LOOP_SET_FD, backing) != 0) return -1;
    if (::ioctl(loop, LOOP_SET_STATUS64, &config.info) == 0) return 0;
    const int saved = errno;
    ::ioctl(loop, LOOP_CLR_FD, 0);
    errno = saved;
    return -1;
}

// The attached loop devices whose backing file `wanted` takes: "/dev/loopN" each.
std::vector<std::string> loops_whose_backing(const std::function<bool(const std::string&)>& wanted) {
    std::vector<std::string> devices;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/block", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0) continue;
        const std::string backing = backing_file(name);
        if (!backing.empty() && wanted(backing)) devices.push_back("/dev/" + name);
    }
    return devices;
}

}  // namespace

std::string loop_devices_missing() {
    if (::geteuid() != 0) return "loop devices need root (this process runs as uid " + std::to_string(::geteuid()) + ")";
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return failure("cannot open /dev/loop-control");
    ::close(control);
    return "";
}

std::string attach_loop(const std::string& image, std::int64_t offset, std::int64_t size, std::string& device) {
    if (size <= 0) return "a loop device needs blocks to present";
    int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) return failure("cannot open " + image);
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        ::close(backing);
        return failure("cannot open /dev/loop-control");
    }
    std::string error = "no free loop device";
    for (int attempt = 0; attempt < attach_attempts; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = failure("no free loop device");
            break;
        }
        const std::string candidate = "/dev/loop" + std::to_string(number);
        int loop = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
            error = failure("cannot open " + candidate);
            continue;
        }
        const int result = configure(loop, backing, offset, size);
        const int saved = errno;
        ::close(loop);
        if (result == 0) {
            device = candidate;
            error = "";
            break;
        }
        errno = saved;
        error = failure("cannot set up " + candidate + " over " + image);
        if (saved != EBUSY) break;  // EBUSY: another process took it first
    }
    ::close(control);
    ::close(backing);
    return error;
}

std::string detach_loop(const std::string& device, std::uint64_t inode) {
    int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) return errno == ENOENT ? "" : failure("cannot open " + device);
    loop_info64 info = {};
    if (::ioctl(loop, LOOP_GET_STATUS64, &info) != 0 || (inode != 0 && info.lo_inode != inode)) {
        ::close(loop);  // free, or another file's now
        return "";
    }
    // A device in use is marked to go with its last user (the kernel's autoclear).
    int result = ::ioctl(loop, LOOP_CLR_FD, 0);
    const int saved = errno;
    ::close(loop);
    errno = saved;
    if (result != 0 && saved != ENXIO) return failure("cannot detach " + device);
    return "";
}

std::vector<std::string> loops_under(const std::string& dir) {
    const std::string prefix = dir + "/";
    return loops_whose_backing([&](const std::string& file) { return file.compare(0, prefix.size(), prefix) == 0; });
}

std::vector<std::string> loops_on(const std::string& file) {
    return loops_whose_backing([&](const std::string& backing) { return backing == file; });
}

std::string detach_loops_under(const std::string& dir) {
    std::string first_error;
    for (const std::string& device : loops_under(dir)) {
        std::string error = detach_loop(device, 0);
        if (first_error.empty()) first_error = error;
    }
    return first_error;
}

}  // namespace zov::sim
