// Files that share their blocks. A clone of a whole file (FICLONE) holds
// the file as it was at one instant, however it is written meanwhile (the
// file system holds the file's locks and writes its cached pages out
// first), and costs what the file's map of extents costs, not what its
// data does. Only some file systems can do it (XFS with reflinks, btrfs).
#pragma once

#include <string>

namespace zov::sim {

enum class CloneOutcome {
    cloned,
    cannot_share,  // the file system shares no blocks (or not between these files)
    failed,
};

// Makes `copy`, which must not exist, a clone of the whole of `original`;
// `error` says why when it failed (when it could not share, nothing is left
// behind either).
CloneOutcome clone_file(const std::string& original, const std::string& copy, std::string& error);

// True when files in the directory `dir` can share blocks: a scratch file
// there is cloned and both are removed again.
bool shares_blocks(const std::string& dir);

}  // namespace zov::sim
