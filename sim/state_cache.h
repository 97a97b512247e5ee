// The subsystem state of a SAN directory kept in memory between the
// requests of one process: the agent answers a listing without reading and
// parsing the whole state file again, and a change is saved as one journal
// line (state_journal.h). The files stay the truth: whenever the state file
// or its journal has changed since this process read or saved them
// (`sansim cli` of another process), the next get() reads them anew.
#pragma once

#include <sys/stat.h>

#include <string>

#include "array_model.h"
#include "state_store.h"

namespace zov::sim {

class StateCache {
public:
    explicit StateCache(const SanDir& dir);
    ~StateCache();
    StateCache(const StateCache&) = delete;
    StateCache& operator=(const StateCache&) = delete;

    // A copy of the state as the file holds it now into `subsystem` (a copy,
    // so that a command that fails half way changes nothing); "" or what went
    // wrong. REQUIRES the SAN directory's lock.
    std::string get(Subsystem& subsystem);

    // Saves `subsystem`, the state got and then changed, as a change of the
    // state got (SanDir::save_change) and keeps it (moved in) as the state
    // the files hold; "" or what went wrong (the cache is then forgotten, so
    // the next get() reads whatever the files hold). REQUIRES the lock.
    std::string save(Subsystem&& subsystem);

private:
    // A file as last read or written, held open: while its inode is in use
    // no new file can get its number, so an equal (device, inode, size,
    // mtime) means the very same file. A file that was missing stays -1.
    struct PinnedFile {
        int fd = -1;
        struct stat seen = {};
        void pin(const std::string& path);
        bool unchanged(const std::string& path) const;
        void unpin();
    };

    // Whether state_ is the state the files held when last read or written (the state file pinned).
    bool known() const { return state_file_.fd >= 0; }
    bool files_unchanged() const;
    void remember_files();
    void forget();

    const SanDir& dir_;
    Subsystem state_;
    StateStamp stamp_;
    PinnedFile state_file_;
    PinnedFile journal_;
};

}  // namespace zov::sim
