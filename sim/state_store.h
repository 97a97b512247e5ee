// The simulated SAN directory: the subsystem's state file, the lock that
// serialises every load-change-save between `sansim serve` and `sansim cli`,
// the agent's installation directory with its password file, and the fabric
// file that tells simulated hosts what the array presents to them. The
// blocks of the array live beside them in SAN/images (image_store.h).
#pragma once

#include <string>

#include "array_model.h"

namespace zov::sim {

// How the state file and its journal (state_journal.h) stood when this
// process last read or wrote them.
struct StateStamp {
    std::string generation;         // of the state file ("" for one written before journals)
    std::size_t state_bytes = 0;
    std::size_t journal_bytes = 0;
    // False when the journal ends in a line cut short (a kill during its
    // write) or holds lines of another generation: it is then not written
    // to again, the next change writes the whole state.
    bool journal_clean = true;
};

class SanDir {
public:
    explicit SanDir(std::string dir);

    const std::string& dir() const { return dir_; }
    std::string state_path() const { return dir_ + "/state.json"; }
    std::string journal_path() const { return dir_ + "/state.journal"; }
    std::string agent_dir() const { return dir_ + "/agent"; }
    std::string password_path() const { return dir_ + "/agent/bin/kelpa.cfg"; }
    std::string fabric_path() const { return dir_ + "/fabric.json"; }

    // Creates DIR (and DIR/hosts) when missing; "" or the failure.
    std::string create() const;
    bool has_state() const;

    // Reads the state file and the changes its journal holds into
    // `subsystem` (and how they stood into `stamp`); "" or what went wrong.
    // REQUIRES the lock to be held.
    std::string load(Subsystem& subsystem, StateStamp* stamp = nullptr) const;
    // Carries out the image actions the commands recorded (and empties
    // them), then writes the whole state atomically (temporary file, then
    // rename) as a new generation, removes the journal, and writes the
    // fabric and host files; "" or what went wrong. REQUIRES the lock.
    std::string save(Subsystem& subsystem, StateStamp* stamp = nullptr) const;
    // Saves the change from `before`, the state the files held as `stamp`
    // says, to `after`: its image actions, one journal line, and the fabric
    // and host files only when what the hosts see changed. The whole state
    // is written instead when the journal is not clean or would outgrow
    // the state file. "" or what went wrong. REQUIRES the lock.
    std::string save_change(Subsystem& after, const Subsystem& before, StateStamp& stamp) const;

    // The agent password file: created with a random password of 8 to 16
    // printable non-blank characters when missing (or set to `password`
    // when it is not ""). "" or the failure.
    std::string ensure_password_file(const std::string& password = "") const;
    // The password the agent expects: first word of the file's third line ("" none).
    std::string read_password() const;

private:
    // The fabric file and the host presentation of `subsystem`.
    std::string write_hosts_view(const Subsystem& subsystem) const;

    std::string dir_;
};

// Holds DIR/state.lock exclusively (flock) for its lifetime.
class StateLock {
public:
    explicit StateLock(const SanDir& dir);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes `content` to `path` through a temporary file and a rename, so a
// reader (or a kill) never sees half a file. "" or the failure.
std::string write_file_atomically(const std::string& path, const std::string& content);

}  // namespace zov::sim
