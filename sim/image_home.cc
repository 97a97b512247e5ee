#include "image_home.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "block_sharing.h"
#include "loop_device.h"
#include "platform/process_spawn.h"
#include "sparse_file.h"

namespace zov::sim {

namespace fs = std::filesystem;

namespace {

// The home is as large as the file system under it, so that it never
// promises room that is not there (its file is sparse: only what is
// written takes blocks), and no larger than one file there can be.
constexpr std::int64_t mib = 1LL << 20;
constexpr std::int64_t smallest_home = 1LL << 30;
constexpr std::int64_t largest_home = (16LL << 40) - mib;  // ext4's limit with 4 KiB blocks
// Blocks freed in the home go back to the file system under it.
const char* const mount_options = "discard";
// Blocks as large as the kernel mounts (before Linux 6.12 no larger than
// its pages): a host's small writes into blocks that a copy shares are
// copied block by block, each an extent of its own from then on, and the
// clone of the next copy costs per extent while it holds the image's locks
// (PostgreSQL under pgbench made 28000 extents of a 256 MiB image in six
// splits with 4 KiB blocks, 900 with 64 KiB; the host's writes waited 0.45
// s and 0.014 s for the clone).
const char* const block_sizes[] = {"65536", "4096"};
// A loop device detached a moment ago may still hold its image open.
constexpr auto unmount_patience = std::chrono::seconds(2);

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Where a home being made is mounted while the images are copied in, and its file until then.
std::string staging_dir(const std::string& images) { return images + ".home"; }
std::string building_file(const std::string& images) { return image_home_file(images) + ".new"; }

// True when a file system is mounted on `dir`: its device is not its parent's.
bool mounted_on(const std::string& dir) {
    struct stat here = {}, parent = {};
    return ::stat(dir.c_str(), &here) == 0 && ::stat((dir + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// The program `name` in PATH or in the system's sbin folders (often outside a user's PATH).
std::string program_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    }
    return "";
}

std::int64_t home_bytes(const std::string& under) {
    struct statvfs st = {};
    std::int64_t bytes = ::statvfs(under.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.f_blocks) * st.f_frsize : 0;
    bytes = std::max(smallest_home, std::min(largest_home, bytes));
    return bytes / mib * mib;
}

// A sparse file of `bytes`, or of half as many while this file system
// cannot hold a file that large.
std::string make_sparse_file(const std::string& path, std::int64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failure("cannot create " + path);
    int result = ::ftruncate(fd, bytes);
    while (result != 0 && errno == EFBIG && bytes / 2 >= smallest_home) result = ::ftruncate(fd, bytes /= 2);
    std::string error = result == 0 ? "" : failure("cannot size " + path);
    ::close(fd);
    return error;
}

std::string make_filesystem(const std::string& file, const std::string& block_size) {
    const std::string mkfs = program_path("mkfs.xfs");
    if (mkfs.empty()) return "no mkfs.xfs (xfsprogs) in PATH, /usr/sbin or /sbin";
    int code = 0;
    // The smallest log there is: the log is the one part that mkfs writes out whole.
    const int failed = platform::run_program_to_end(
        {mkfs, "-q", "-f", "-K", "-b", "size=" + block_size, "-m", "reflink=1", "-l", "size=64m", file}, "", code);
    if (failed != 0) return "cannot run " + mkfs + ": " + std::strerror(failed);
    return code == 0 ? "" : mkfs + " " + file + " ended with exit code " + std::to_string(code);
}

// Mounts the file system in `file` on `dir` through a loop device of its
// own, `device`.
std::string mount_file(const std::string& file, const std::string& dir, std::string& device) {
    struct stat st = {};
    if (::stat(file.c_str(), &st) != 0) return failure("cannot read " + file);
    std::string error = attach_loop(file, 0, st.st_size, device);
    if (!error.empty()) return error;
    if (::mount(device.c_str(), dir.c_str(), "xfs", 0, mount_options) == 0) return "";
    error = failure("cannot mount " + file + " (" + device + ") on " + dir);
    detach_loop(device, 0);
    return error;
}

// Unmounts `dir` once nothing uses it, or lazily when something still does
// after a while.
std::string unmount(const std::string& dir) {
    const auto limit = std::chrono::steady_clock::now() + unmount_patience;
    while (::umount(dir.c_str()) != 0) {
        if (errno == EINVAL) return "";  // nothing mounted there
        if (errno != EBUSY) return failure("cannot unmount " + dir);
        if (std::chrono::steady_clock::now() >= limit) {
            return ::umount2(dir.c_str(), MNT_DETACH) == 0 ? "" : failure("cannot unmount " + dir);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

std::string detach_loops_on(const std::string& file) {
    std::string first_error;
    for (const std::string& device : loops_on(file)) {
        std::string error = detach_loop(device, 0);
        if (first_error.empty()) first_error = error;
    }
    return first_error;
}

// Makes `file` an XFS file system with the largest blocks that this
// kernel mounts and mounts it on `dir` through `device`.
std::string format_and_mount(const std::string& file, const std::string& dir, std::string& device) {
    std::string error;
    for (const char* block_size : block_sizes) {
        error = make_filesystem(file, block_size);
        if (error.empty()) error = mount_file(file, dir, device);
        if (error.empty()) return "";
    }
    return error;
}

// What a making of the home that did not end left behind (it failed, or
// was killed half way).
void clear_unfinished(const std::string& images) {
    if (mounted_on(staging_dir(images))) ::umount2(staging_dir(images).c_str(), MNT_DETACH);
    detach_loops_on(building_file(images));
    ::unlink(building_file(images).c_str());
    ::rmdir(staging_dir(images).c_str());
}

std::string copy_sparsely(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failure("cannot open " + from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat st = {};
    const bool copied = out >= 0 && ::fstat(in, &st) == 0 && ::ftruncate(out, st.st_size) == 0 &&
                        copy_data(in, data_extents(in), 0, out, 0, st.st_size) && ::fsync(out) == 0;
    std::string error = copied ? "" : failure("cannot copy " + from + " to " + to);
    if (out >= 0) ::close(out);
    ::close(in);
    return error;
}

// The images so far, copied into `dir` with their holes kept.
std::string copy_images(const std::string& images, const std::string& dir) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(images, error)) {
        if (!entry.is_regular_file()) continue;
        std::string failed = copy_sparsely(entry.path().string(), dir + "/" + entry.path().filename().string());
        if (!failed.empty()) return failed;
    }
    return error ? "cannot read " + images + ": " + error.message() : "";
}

void remove_images(const std::string& images) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(images, error)) {
        if (entry.is_regular_file()) ::unlink(entry.path().c_str());
    }
}

// The home made in a file of its own beside the images and mounted aside,
// the images copied in; only once it is complete does it take the home's
// name, the images on the file system under it go and it is mounted in
// their place. Nothing writes the images meanwhile: no loop device sits on
// them and the SAN's lock is held.
std::string make_home(const std::string& images) {
    if (std::string missing = loop_devices_missing(); !missing.empty()) return missing;
    if (!loops_under(images).empty()) return "loop devices sit on its images already (sansim release lets go of them)";
    clear_unfinished(images);
    const std::string building = building_file(images), staging = staging_dir(images);
    std::string error = make_sparse_file(building, home_bytes(fs::path(images).parent_path().string()));
    if (error.empty() && ::mkdir(staging.c_str(), 0755) != 0) error = failure("cannot create " + staging);
    std::string device;
    if (error.empty()) error = format_and_mount(building, staging, device);
    if (error.empty()) error = copy_images(images, staging);
    if (error.empty()) error = unmount(staging);
    if (error.empty()) error = detach_loop(device, 0);
    if (error.empty() && ::rename(building.c_str(), image_home_file(images).c_str()) != 0) {
        error = failure("cannot rename " + building);
    }
    clear_unfinished(images);
    if (!error.empty()) return error;
    remove_images(images);
    return mount_file(image_home_file(images), images, device);
}

}  // namespace

std::string image_home_file(const std::string& images) { return images + ".xfs"; }

std::string prepare_image_home(const std::string& images) {
    std::error_code made;
    fs::create_directories(images, made);
    if (made) return "cannot create " + images + ": " + made.message();
    if (fs::exists(image_home_file(images))) return open_image_home(images);
    if (shares_blocks(images)) return "";
    std::string error = make_home(images);
    if (error.empty()) return "";
    return "cannot make the images a home in " + image_home_file(images) + " (" + images +
           " lies on a file system that shares no blocks, where a copy would not be one instant while a host "
           "writes): " + error;
}

std::string open_image_home(const std::string& images) {
    const std::string home = image_home_file(images);
    if (::access(home.c_str(), F_OK) != 0 || mounted_on(images)) return "";
    if (std::string missing = loop_devices_missing(); !missing.empty()) {
        return "the images live in " + home + ", which is not mounted, and " + missing;
    }
    std::error_code ignored;
    fs::create_directories(images, ignored);
    std::string device;
    return mount_file(home, images, device);
}

bool image_home_idle(const std::string& images) { return mounted_on(images) && loops_under(images).empty(); }

std::string settle_image_home(const std::string& images) {
    if (!image_home_idle(images) || !fs::exists(image_home_file(images))) return "";
    // Never lazily: a home mounted again before a lazy unmount had ended would be refused as a duplicate.
    if (::umount(images.c_str()) != 0) return errno == EBUSY ? "" : failure("cannot unmount " + images);
    return detach_loops_on(image_home_file(images));
}

std::string close_image_home(const std::string& images) {
    std::string error = mounted_on(images) ? unmount(images) : "";
    std::string detached = detach_loops_on(image_home_file(images));
    return error.empty() ? detached : error;
}

}  // namespace zov::sim
