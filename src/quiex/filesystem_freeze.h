// The filesystem freeze: the kernel's FIFREEZE on a mount point, held
// until the resume, then FITHAW; while frozen, every write to the
// filesystem waits. SUSPENDFS holds one alone, SUSPENDDBFS after its data
// source's freeze. A guardian process, forked in a session of its own
// before the freeze, thaws the filesystem when quiex ends without thawing
// it (killed), and when the freeze outlives quiex's hold limit (zov.ini
// freeze_limit) by guardian_margin_seconds (quiex stuck; the guardian then
// records the freeze lost): no filesystem stays frozen more than moments
// past its limit.
#pragma once

#include <sys/types.h>

#include <string>

#include "quiex/freeze_hold.h"

namespace zov::quiex {

// The guardian's margin past the hold limit, in seconds before
// ZOV_TIME_SCALE (and no shorter than the limit floor): quiex thaws at
// its limit itself; the guardian steps in only for a quiex that cannot.
inline constexpr int guardian_margin_seconds = 5;

// Why `path` may not be frozen ("" when it may): it must be the root of a
// mounted filesystem, and not one whose freeze would stop the host or
// quiex: the root filesystem; the one that holds /etc, /usr, /var or
// /boot; quiex's own directory (its log and handshake files must stay
// writable while frozen) or the quiex executable (the resume must start).
std::string freeze_refusal(const std::string& path);

class FilesystemFreeze {
public:
    FilesystemFreeze() = default;
    // A filesystem still frozen is left to the guardian, which thaws it.
    ~FilesystemFreeze();
    FilesystemFreeze(const FilesystemFreeze&) = delete;
    FilesystemFreeze& operator=(const FilesystemFreeze&) = delete;

    // Forks the guardian for a hold of `limit_seconds`; called before
    // quiex starts a thread (the guardian is a fork of this process and
    // must not inherit a lock another thread holds). "" or why not.
    std::string start_guardian(int limit_seconds);
    // FIFREEZE on `mount_point`: "" once frozen, else why not (nothing is).
    std::string freeze(const std::string& mount_point);
    // FITHAW: "" once thawed, else what happened when: found thawed
    // already (someone else, or the guardian, thawed it), or the error.
    std::string thaw();

private:
    void end_guardian(char message);

    std::string mount_point_;
    pid_t guardian_ = -1;
    int fd_ = -1;  // the guardian's pipe
    bool frozen_ = false;
};

// SUSPENDFS: the whole suspend of the filesystem at `mount_point`.
HoldResult hold_filesystem_freeze(const std::string& mount_point);

}  // namespace zov::quiex
