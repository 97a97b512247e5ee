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
#include "quiex/filesystem_of.h"
#include "quiex/freeze_record.h"
#include "quiex/tool_log.h"

namespace zov::quiex {

namespace {

// The guardian's messages on its pipe, one byte each; about_to_freeze is
// followed by the mount point and a NUL.
constexpr char about_to_freeze = 'a';
constexpr char not_frozen = 'n';
constexpr char frozen = 'f';
constexpr char thawed = 't';

// FIFREEZE or FITHAW on the filesystem at `path`: 0 or the errno.
int freeze_ioctl(const std::string& path, unsigned long request) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::ioctl(fd, request, 0) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

void tell(int fd, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

void tell(int fd, char message) { tell(fd, &message, 1); }

// The guardian's next byte: the byte, or -1 once `timeout_ms` passed (-1:
// none), or -2 when quiex has closed the pipe (it has gone).
int next_message(int fd, int timeout_ms) {
    for (;;) {
        pollfd wait_for{fd, POLLIN, 0};
        const int ready = ::poll(&wait_for, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return -1;
        unsigned char message = 0;
        const ssize_t n = ready > 0 ? ::read(fd, &message, 1) : 0;
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? message : -2;
    }
}

// The guardian thawed the freeze of `holder`, which still runs, stuck: the
// record says so, unless the holder has recorded the freeze's end already.
// (A holder that has ended is found so by whoever reads its record next.)
void record_guardian_thaw(pid_t holder, const std::string& mount_point) {
    auto record = read_freeze_record(tool_dir);
    if (!record || record->state != FreezeRecord::State::frozen || record->holder != holder) return;
    record->state = FreezeRecord::State::lost;
    record->ended_ms = wall_clock_ms();
    record->reason = "its guardian thawed " + mount_point + " at " + clock_time(record->ended_ms) +
                     ": its holder had not thawed it at freeze_limit and the margin past it";
    write_freeze_record(tool_dir, *record);
}

// The guardian's body: thaws the filesystem when quiex ends (its pipe
// closes) after announcing a freeze it did not report as failed or thawed,
// or when the frozen filesystem outlives the hold and its margin.
[[noreturn]] void guard(int fd, pid_t holder, int limit_seconds) {
    ::setsid();  // a kill of quiex's process group leaves the guardian
    std::string mount_point;
    bool armed = false;
    int timeout = -1;
    for (;;) {
        const int message = next_message(fd, timeout);
        if (message == about_to_freeze) {
            mount_point.clear();
            for (int c; (c = next_message(fd, -1)) > 0;) mount_point += static_cast<char>(c);
            armed = true;
        }
        if (message == frozen) {
            timeout = platform::scaled_ms(limit_seconds * 1000) + platform::limit_ms(guardian_margin_seconds * 1000);
        }
        if (message == not_frozen || message == thawed) ::_exit(0);
        if (message < 0) {
            if (armed && freeze_ioctl(mount_point, FITHAW) == 0) {
                tool_log("The guardian thawed " + mount_point + ".");
                if (message == -1) record_guardian_thaw(holder, mount_point);
            }
            ::_exit(0);
        }
    }
}

std::string freeze_failure(const std::string& mount_point, int error) {
    if (error == EBUSY) return "the filesystem at " + mount_point + " is frozen already";
    if (error == EOPNOTSUPP || error == ENOTTY) return "the filesystem at " + mount_point + " cannot be frozen";
    return "cannot freeze " + mount_point + ": " + std::strerror(error);
}

std::string executable_path() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "quiex";
}

// Why the filesystem `device` at `path` must not be frozen: what it holds
// that the host or quiex cannot do without; "" when nothing.
std::string needed_by_host(const std::string& path, dev_t device) {
    const std::string host = ": freezing it would stop the host";
    const struct {
        std::string path;
        std::string reason;
    } needed[] = {
        {"/", " is the root filesystem" + host},
        {"/etc", " holds /etc" + host},
        {"/usr", " holds /usr" + host},
        {"/var", " holds /var" + host},
        {"/boot", " holds /boot" + host},
        {tool_dir, " holds quiex's own directory " + tool_dir + ", whose files must stay writable while frozen"},
        {"/proc/self/exe", " holds the quiex executable " + executable_path() + ", which the resume must start"},
    };
    for (const auto& n : needed) {
        struct stat info {};
        if (::stat(n.path.c_str(), &info) == 0 && info.st_dev == device) return "the filesystem at " + path + n.reason;
    }
    return "";
}

}  // namespace

std::string freeze_refusal(const std::string& path) {
    struct stat target {};
    if (path.empty() || path[0] != '/') return "the mount point must be an absolute path: \"" + path + "\"";
    if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return "no directory " + path;
    if (!is_mount_root(path)) return path + " is not a mount point";
    return needed_by_host(path, target.st_dev);
}

FilesystemFreeze::~FilesystemFreeze() {
    if (guardian_ > 0) end_guardian(frozen_ ? frozen : mount_point_.empty() ? not_frozen : thawed);
}

std::string FilesystemFreeze::start_guardian(int limit_seconds) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("cannot start the freeze's guardian: ") + std::strerror(errno);
    const pid_t holder = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        guard(ends[0], holder, limit_seconds);
    }
    const int error = errno;
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return std::string("cannot start the freeze's guardian: ") + std::strerror(error);
    }
    guardian_ = pid;
    fd_ = ends[1];
    return "";
}

std::string FilesystemFreeze::freeze(const std::string& mount_point) {
    mount_point_ = mount_point;
    tool_log("Sending FIFREEZE for " + mount_point);
    tell(fd_, about_to_freeze);
    tell(fd_, mount_point.c_str(), mount_point.size() + 1);
    if (const int error = freeze_ioctl(mount_point, FIFREEZE); error != 0) {
        end_guardian(not_frozen);
        const std::string reason = freeze_failure(mount_point, error);
        tool_log(reason);
        return reason;
    }
    frozen_ = true;
    tell(fd_, frozen);
    tool_log("Filesystem " + mount_point + " is frozen.");
    return "";
}

std::string FilesystemFreeze::thaw() {
    tool_log("Sending FITHAW for " + mount_point_);
    const int error = freeze_ioctl(mount_point_, FITHAW);
    const std::string when = clock_time(wall_clock_ms());
    if (error == 0 || error == EINVAL) frozen_ = false;
    end_guardian(frozen_ ? frozen : thawed);  // still frozen: the guardian tries the thaw itself
    if (error == 0) {
        tool_log("Filesystem " + mount_point_ + " is thawed.");
        return "";
    }
    const std::string reason =
        error == EINVAL ? "the filesystem at " + mount_point_ + " was found thawed at " + when +
                              ": someone else (or its guardian) had thawed it before the resume"
                        : "cannot thaw " + mount_point_ + " at " + when + ": " + std::strerror(error);
    tool_log(reason);
    return reason;
}

void FilesystemFreeze::end_guardian(char message) {
    if (guardian_ <= 0) return;
    tell(fd_, message);
    ::close(fd_);
    int status = 0;
    while (::waitpid(guardian_, &status, 0) < 0 && errno == EINTR) {
    }
    guardian_ = -1;
    fd_ = -1;
}

HoldResult hold_filesystem_freeze(const std::string& mount_point) {
    if (std::string refusal = freeze_refusal(mount_point); !refusal.empty()) {
        tool_log(refusal);
        return {refusal};
    }
    FreezeHold hold;
    FilesystemFreeze filesystem;
    if (std::string failure = filesystem.start_guardian(hold.limit_seconds()); !failure.empty()) {
        tool_log(failure);
        return {failure};
    }
    if (std::string failure = filesystem.freeze(mount_point); !failure.empty()) return {failure};
    hold.made("filesystem " + mount_point);
    hold.wait_for_resume([] { return std::string(); });
    return {"", !hold.end(filesystem.thaw())};
}

}  // namespace zov::quiex
