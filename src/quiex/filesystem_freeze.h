// The filesystem freeze for any application (SUSPENDFS): the kernel's
// FIFREEZE on a mount point, held until quiex.thw (RESUME2000) or 300 s,
// then FITHAW. While frozen, every write to the filesystem waits. A
// guardian process, forked before the freeze in a session of its own,
// thaws the filesystem when quiex ends without thawing it (killed, or
// stuck past the limit), so no filesystem stays frozen past its limit.
#pragma once

#include <string>

namespace zov::quiex {

// The limit the guardian allows past the 300 s hold before it thaws, in
// seconds before ZOV_TIME_SCALE (and no shorter than the limit floor).
inline constexpr int guardian_margin_seconds = 30;

// Why `path` may not be frozen ("" when it may): it must be the root of a
// mounted filesystem, and not the one that holds quiex's own directory,
// whose log and handshake files must stay writable while frozen.
std::string freeze_refusal(const std::string& path);

// The whole suspend of the filesystem at `mount_point`: "" when it was
// frozen, held and thawed, else the reason.
std::string hold_filesystem_freeze(const std::string& mount_point);

}  // namespace zov::quiex
