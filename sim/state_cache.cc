#include "state_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zov::sim {

StateCache::StateCache(const SanDir& dir) : dir_(dir) {}

StateCache::~StateCache() { forget(); }

std::string StateCache::get(Subsystem& subsystem) {
    if (!known() || !files_unchanged()) {
        forget();
        Subsystem loaded;
        std::string error = dir_.load(loaded, &stamp_);
        if (!error.empty()) return error;
        state_ = std::move(loaded);
        remember_files();
    }
    subsystem = state_;
    return "";
}

std::string StateCache::save(Subsystem&& subsystem) {
    std::string error = known() ? dir_.save_change(subsystem, state_, stamp_) : dir_.save(subsystem, &stamp_);
    forget();
    if (!error.empty()) return error;
    state_ = std::move(subsystem);
    remember_files();
    return "";
}

bool StateCache::files_unchanged() const {
    return state_file_.unchanged(dir_.state_path()) && journal_.unchanged(dir_.journal_path());
}

// Pins the files just read or written. Should one have been replaced in
// between (another process saving without our lock), the stamp is the new
// file's and the next get() finds it changed or reads the same files again.
void StateCache::remember_files() {
    state_file_.pin(dir_.state_path());
    journal_.pin(dir_.journal_path());
    if (!known()) forget();
}

void StateCache::forget() {
    state_file_.unpin();
    journal_.unpin();
}

void StateCache::PinnedFile::pin(const std::string& path) {
    unpin();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &seen) != 0) unpin();
}

bool StateCache::PinnedFile::unchanged(const std::string& path) const {
    struct stat now = {};
    if (::stat(path.c_str(), &now) != 0) return fd < 0 && errno == ENOENT;
    return fd >= 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino && now.st_size == seen.st_size &&
           now.st_mtim.tv_sec == seen.st_mtim.tv_sec && now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
}

void StateCache::PinnedFile::unpin() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    seen = {};
}

}  // namespace zov::sim
