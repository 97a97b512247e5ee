// A file that a writer appends line after line to, kept open between lines
// instead of opened and closed for each. Every append is written with
// write(2) before it returns (nothing is buffered in the process, so a
// reader sees the line at once and a kill leaves every line written), and
// the name is looked at before each append: when it no longer names the
// open file (renamed, deleted or replaced under the writer), the open one
// is closed and the name opened afresh, so no line goes into a file that
// has lost its name.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

namespace zov::platform {

class KeptOpenFile {
public:
    // How the final name is opened: as any file (links followed), or as a
    // regular file only (open_regular_for_appending's refusals).
    enum class Opening { any_file, regular_only };

    // Files this writer creates get `mode` (less the umask).
    KeptOpenFile(unsigned mode, Opening opening) : mode_(mode), opening_(opening) {}
    ~KeptOpenFile() { close(); }
    KeptOpenFile(const KeptOpenFile&) = delete;
    KeptOpenFile& operator=(const KeptOpenFile&) = delete;

    // Appends all of `text` to the file `path` names now, creating it when
    // missing (an empty `text` only creates it). Opening `path` closes the
    // file of another path. Any thread. "" on success, else the refusal or
    // error text (the file is closed then; the next append opens it again).
    std::string append(const std::string& path, const std::string& text);

    // Closes the open file, if any: the writer's file is done with for now.
    void close();

private:
    bool still_named() const;
    std::string open(const std::string& path);
    void close_locked();

    const unsigned mode_;
    const Opening opening_;
    std::mutex mutex_;  // guards the four below
    int fd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace zov::platform
