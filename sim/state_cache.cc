#include "state_cache.h"

#include <fcntl.h>
#include <unistd.h>

namespace zov::sim {

StateCache::StateCache(const SanDir& dir) : dir_(dir) {}

StateCache::~StateCache() { forget(); }

std::string StateCache::get(Subsystem& subsystem) {
    if (!known_ || !file_unchanged()) {
        forget();
        Subsystem loaded;
        std::string error = dir_.load(loaded);
        if (!error.empty()) return error;
        state_ = std::move(loaded);
        remember_file();
    }
    subsystem = state_;
    return "";
}

std::string StateCache::save(Subsystem& subsystem) {
    std::string error = dir_.save(subsystem);
    forget();
    if (!error.empty()) return error;
    state_ = subsystem;
    remember_file();
    return "";
}

bool StateCache::file_unchanged() const {
    struct stat now = {};
    if (::stat(dir_.state_path().c_str(), &now) != 0) return false;
    return now.st_dev == seen_.st_dev && now.st_ino == seen_.st_ino && now.st_size == seen_.st_size &&
           now.st_mtim.tv_sec == seen_.st_mtim.tv_sec && now.st_mtim.tv_nsec == seen_.st_mtim.tv_nsec;
}

// Pins the file just read or written. Should it have been replaced in
// between (another process saving without our lock), the stamp is the new
// file's and the next get() finds it changed or reads the same file again.
void StateCache::remember_file() {
    pinned_ = ::open(dir_.state_path().c_str(), O_RDONLY | O_CLOEXEC);
    known_ = pinned_ >= 0 && ::fstat(pinned_, &seen_) == 0;
    if (!known_) forget();
}

void StateCache::forget() {
    if (pinned_ >= 0) ::close(pinned_);
    pinned_ = -1;
    known_ = false;
}

}  // namespace zov::sim
