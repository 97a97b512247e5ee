#include "block_sharing.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zov::sim {

namespace {

// What a file system without shared blocks answers a clone.
bool cannot_share(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL || error == ENOSYS;
}

}  // namespace

CloneOutcome clone_file(const std::string& original, const std::string& copy, std::string& error) {
    const int in = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "cannot open " + original + ": " + std::strerror(errno);
        return CloneOutcome::failed;
    }
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        error = "cannot create " + copy + ": " + std::strerror(errno);
        ::close(in);
        return CloneOutcome::failed;
    }
    // Written out first, without the file's locks: the clone writes out
    // what is still dirty while it holds them, and a writer of the file
    // waits for that (a host's loop device, for as long as its dirty pages take).
    ::sync_file_range(in, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    const int result = ::ioctl(out, FICLONE, in);
    const int saved = errno;
    ::close(out);
    ::close(in);
    if (result == 0) return CloneOutcome::cloned;
    ::unlink(copy.c_str());
    if (cannot_share(saved)) return CloneOutcome::cannot_share;
    error = "cannot clone " + original + ": " + std::strerror(saved);
    return CloneOutcome::failed;
}

bool shares_blocks(const std::string& dir) {
    const std::string probe = dir + "/.sharing-probe." + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A block of data, so that the clone has an extent to share.
    const char block[4096] = {1};
    const bool written = ::pwrite(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block);
    ::close(fd);
    std::string ignored;
    const bool shared = written && clone_file(probe, probe + ".clone", ignored) == CloneOutcome::cloned;
    ::unlink((probe + ".clone").c_str());
    ::unlink(probe.c_str());
    return shared;
}

}  // namespace zov::sim
