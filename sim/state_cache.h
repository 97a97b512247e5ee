// The subsystem state of a SAN directory kept in memory between the
// requests of one process: the agent answers a listing without reading and
// parsing the whole state file again. The file stays the truth: whenever it
// has been replaced or rewritten since this process read or saved it
// (`sansim cli` of another process), the next get() reads it anew.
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

    // Saves `subsystem` as the SAN directory does and keeps it as the state
    // the file holds; "" or what went wrong (the cache is then forgotten, so
    // the next get() reads whatever the file holds). REQUIRES the lock.
    std::string save(Subsystem& subsystem);

private:
    bool file_unchanged() const;
    void remember_file();
    void forget();

    const SanDir& dir_;
    Subsystem state_;
    bool known_ = false;
    // The state file as last read or written, held open: while its inode is
    // in use no new file can get its number, so an equal (device, inode,
    // size, mtime) means the very same file.
    int pinned_ = -1;
    struct stat seen_ = {};
};

}  // namespace zov::sim
