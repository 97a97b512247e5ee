#include "quiex/filesystem_freeze.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "quiex/tool_log.h"

namespace zov::quiex {

namespace {

// The guardian's messages on its pipe, one byte each.
constexpr char about_to_freeze = 'a';
constexpr char not_frozen = 'n';
constexpr char frozen = 'f';
constexpr char thawed = 't';

bool is_mount_root(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return false;
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    struct stat self {}, parent {};
    if (::stat(path.c_str(), &self) != 0 || ::stat((path + "/..").c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// FIFREEZE or FITHAW on the filesystem at `path`: 0 or the errno.
int freeze_ioctl(const std::string& path, unsigned long request) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::ioctl(fd, request, 0) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

void tell(int fd, char message) {
    while (::write(fd, &message, 1) < 0 && errno == EINTR) {
    }
}

// The guardian's body: thaws `mount_point` when quiex ends (its pipe closes)
// after announcing a freeze it did not report as failed or thawed, or when
// the frozen filesystem outlives the hold and its margin.
[[noreturn]] void guard(const std::string& mount_point, int fd) {
    ::setsid();  // a kill of quiex's process group leaves the guardian
    bool armed = false;
    int timeout = -1;
    for (;;) {
        pollfd wait_for{fd, POLLIN, 0};
        const int ready = ::poll(&wait_for, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        char message = 0;
        const ssize_t n = ready > 0 ? ::read(fd, &message, 1) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && message == about_to_freeze) armed = true;
        if (n > 0 && message == frozen) {
            timeout = platform::scaled_ms(300 * 1000) + platform::limit_ms(guardian_margin_seconds * 1000);
        }
        if (n > 0 && (message == not_frozen || message == thawed)) ::_exit(0);
        if (n <= 0) break;  // quiex has gone, or the limit has passed
    }
    if (armed && freeze_ioctl(mount_point, FITHAW) == 0) tool_log("The guardian thawed " + mount_point + ".");
    ::_exit(0);
}

// Forks the guardian; its pipe's writing end in `fd`, or -1 without one.
pid_t start_guardian(const std::string& mount_point, int& fd) {
    int ends[2];
    fd = -1;
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        guard(mount_point, ends[0]);
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return -1;
    }
    fd = ends[1];
    return pid;
}

void end_guardian(pid_t pid, int fd, char message) {
    tell(fd, message);
    ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string freeze_failure(const std::string& mount_point, int error) {
    if (error == EBUSY) return "the filesystem at " + mount_point + " is frozen already";
    if (error == EOPNOTSUPP || error == ENOTTY) return "the filesystem at " + mount_point + " cannot be frozen";
    return "cannot freeze " + mount_point + ": " + std::strerror(error);
}

}  // namespace

std::string freeze_refusal(const std::string& path) {
    struct stat target {}, own {};
    if (path.empty() || path[0] != '/') return "the mount point must be an absolute path: \"" + path + "\"";
    if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return "no directory " + path;
    if (!is_mount_root(path)) return path + " is not a mount point";
    if (::stat(tool_dir.c_str(), &own) == 0 && own.st_dev == target.st_dev) {
        return "the filesystem at " + path + " holds quiex's own directory " + tool_dir;
    }
    return "";
}

std::string hold_filesystem_freeze(const std::string& mount_point) {
    if (std::string refusal = freeze_refusal(mount_point); !refusal.empty()) {
        tool_log(refusal);
        return refusal;
    }
    int fd = -1;
    const pid_t guardian = start_guardian(mount_point, fd);
    if (guardian < 0) {
        const std::string reason = std::string("cannot start the freeze's guardian: ") + std::strerror(errno);
        tool_log(reason);
        return reason;
    }
    tool_log("Sending FIFREEZE for " + mount_point);
    tell(fd, about_to_freeze);
    if (const int error = freeze_ioctl(mount_point, FIFREEZE); error != 0) {
        end_guardian(guardian, fd, not_frozen);
        const std::string reason = freeze_failure(mount_point, error);
        tool_log(reason);
        return reason;
    }
    tell(fd, frozen);
    tool_log("Filesystem " + mount_point + " is frozen.");
    delete_file("quiex.run");  // the service goes on with the split now
    if (!wait_for_resume_file()) tool_log("quiex.thw not seen in 300 s: thawing.");
    tool_log("Sending FITHAW for " + mount_point);
    const int error = freeze_ioctl(mount_point, FITHAW);
    end_guardian(guardian, fd, error == 0 ? thawed : frozen);
    if (error != 0) {
        // The guardian saw the pipe close while frozen and tried the thaw itself.
        const std::string reason = "cannot thaw " + mount_point + ": " + std::strerror(error);
        tool_log(reason);
        return reason;
    }
    tool_log("Filesystem " + mount_point + " is thawed.");
    return "";
}

}  // namespace zov::quiex
