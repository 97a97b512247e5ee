// The simulated SAN directory: the subsystem's state file, the lock that
// serialises every load-change-save between `sansim serve` and `sansim cli`,
// the agent's installation directory with its password file, and the fabric
// file that tells simulated hosts what the array presents to them. The
// blocks of the array live beside them in SAN/images (image_store.h).
#pragma once

#include <string>

#include "array_model.h"

namespace zov::sim {

class SanDir {
public:
    explicit SanDir(std::string dir);

    const std::string& dir() const { return dir_; }
    std::string state_path() const { return dir_ + "/state.json"; }
    std::string agent_dir() const { return dir_ + "/agent"; }
    std::string password_path() const { return dir_ + "/agent/bin/kelpa.cfg"; }
    std::string fabric_path() const { return dir_ + "/fabric.json"; }

    // Creates DIR (and DIR/hosts) when missing; "" or the failure.
    std::string create() const;
    bool has_state() const;

    // Reads the state file into `subsystem`; "" or what went wrong.
    // REQUIRES the lock to be held.
    std::string load(Subsystem& subsystem) const;
    // Carries out the image actions the commands recorded (and empties
    // them), then writes the state atomically (temporary file, then rename)
    // and the fabric file; "" or what went wrong. REQUIRES the lock to be held.
    std::string save(Subsystem& subsystem) const;

    // The agent password file: created with a random password of 8 to 16
    // printable non-blank characters when missing (or set to `password`
    // when it is not ""). "" or the failure.
    std::string ensure_password_file(const std::string& password = "") const;
    // The password the agent expects: first word of the file's third line ("" none).
    std::string read_password() const;

private:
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
