#include "image_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "block_sharing.h"
#include "image_home.h"
#include "sparse_file.h"

namespace zov::sim {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t largest_text = 1 << 20;
constexpr std::size_t copy_buffer = 1 << 20;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Zeros bytes [at, at + length) of the file, leaving a hole where the file
// system can punch one.
bool zero_range(int fd, std::int64_t at, std::int64_t length) {
    if (length <= 0) return true;
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) == 0) return true;
    const std::string zeros(copy_buffer, '\0');
    while (length > 0) {
        std::int64_t n = std::min<std::int64_t>(length, copy_buffer);
        if (!write_all(fd, zeros.data(), n, at)) return false;
        at += n;
        length -= n;
    }
    return true;
}

// An object's blocks as they lie in its holder's image, through its path's layers.
class PathIo {
public:
    PathIo(const BlockPath& path, int fd) : path_(path), fd_(fd) {
        if (fd_ >= 0) extents_ = data_extents(fd_);
    }

    void read(std::size_t level, std::int64_t block, std::int64_t count, char* out, bool& ok) const {
        if (level == path_.layers.size()) {
            ok = read_all(fd_, out, count * block_bytes, (path_.holder_offset + block) * block_bytes) && ok;
            return;
        }
        while (count > 0) {
            MappedRun run = map_through(path_.layers[level], block, count);
            if (run.outside) {
                std::memset(out, 0, static_cast<std::size_t>(run.blocks * block_bytes));
            } else if (run.parity) {
                parity(level + 1, run, out, ok);
            } else {
                read(level + 1, run.parent, run.blocks, out, ok);
            }
            out += run.blocks * block_bytes;
            block += run.blocks;
            count -= run.blocks;
        }
    }

    // Blocks [block, block + count) go to `out` from block `to` on.
    void copy(std::size_t level, std::int64_t block, std::int64_t count, int out, std::int64_t to, bool& ok) const {
        if (level == path_.layers.size()) {
            if (fd_ < 0) return;
            ok = copy_data(fd_, extents_, (path_.holder_offset + block) * block_bytes, out, to * block_bytes,
                           count * block_bytes) && ok;
            return;
        }
        while (count > 0) {
            MappedRun run = map_through(path_.layers[level], block, count);
            if (run.outside) {
                // nothing of the storageset: the copy keeps its hole
            } else if (!run.parity) {
                copy(level + 1, run.parent, run.blocks, out, to, ok);
            } else if (may_hold_data(level + 1, run)) {
                std::string bytes(static_cast<std::size_t>(run.blocks * block_bytes), '\0');
                parity(level + 1, run, bytes.data(), ok);
                if (!all_zero(bytes)) {
                    ok = write_all(out, bytes.data(), static_cast<std::int64_t>(bytes.size()), to * block_bytes) && ok;
                }
            }
            block += run.blocks;
            to += run.blocks;
            count -= run.blocks;
        }
    }

    // Blocks [block, block + count) become `data` (nullptr: zeros); a
    // raidset's parity follows from its data and is not written.
    void write(std::size_t level, std::int64_t block, std::int64_t count, const char* data, bool& ok) const {
        if (level == path_.layers.size()) {
            const std::int64_t at = (path_.holder_offset + block) * block_bytes;
            ok = (data == nullptr ? zero_range(fd_, at, count * block_bytes)
                                  : write_all(fd_, data, count * block_bytes, at)) && ok;
            return;
        }
        while (count > 0) {
            MappedRun run = map_through(path_.layers[level], block, count);
            if (!run.parity && !run.outside) write(level + 1, run.parent, run.blocks, data, ok);
            if (data != nullptr) data += run.blocks * block_bytes;
            block += run.blocks;
            count -= run.blocks;
        }
    }

private:
    void parity(std::size_t level, const MappedRun& run, char* out, bool& ok) const {
        const std::size_t bytes = static_cast<std::size_t>(run.blocks * block_bytes);
        std::memset(out, 0, bytes);
        std::string source(bytes, '\0');
        for (std::int64_t from : run.sources) {
            read(level, from, run.blocks, source.data(), ok);
            for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(out[i] ^ source[i]);
        }
    }

    // False only when every source of a parity run lies in holes of the
    // holder's image (a raidset right under its holder, the usual case).
    bool may_hold_data(std::size_t level, const MappedRun& run) const {
        if (level != path_.layers.size()) return true;
        for (std::int64_t from : run.sources) {
            const std::int64_t at = (path_.holder_offset + from) * block_bytes;
            if (overlaps_data(extents_, at, at + run.blocks * block_bytes)) return true;
        }
        return false;
    }

    const BlockPath& path_;
    int fd_;
    std::vector<Extent> extents_;
};

// Makes the image at `path` anew, `blocks` long, holding what `fill`
// writes into it: built beside it and renamed over it when complete, so the
// old image (and a loop device on it) stays whole until then.
std::string replace_image(const std::string& path, std::int64_t blocks, const std::function<bool(int)>& fill) {
    const std::string temporary = path + ".new" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    Fd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.ok()) return failure("cannot create", temporary);
    std::string error;
    if (::ftruncate(fd.get(), blocks * block_bytes) != 0) {
        error = failure("cannot size", temporary);
    } else if (!fill(fd.get())) {
        error = failure("cannot fill", temporary);
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = failure("cannot rename", temporary);
    }
    if (!error.empty()) ::unlink(temporary.c_str());
    return error;
}

// The members' images laid out in `out` as the storageset lays out its blocks.
bool compose_members(const ImageStore& store, const ImageAction& a, int out) {
    for (std::size_t i = 0; i < a.members.size(); ++i) {
        Fd in(::open(store.image_path(a.members[i]).c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.ok()) continue;  // never written: zeros
        const std::vector<Extent> extents = data_extents(in.get());
        for (const Extent& e : extents) {
            const std::int64_t end = std::min(a.layout[i].span, (e.end + block_bytes - 1) / block_bytes);
            for (std::int64_t block = e.begin / block_bytes; block < end;) {
                MappedRun run = map_through(a.layout[i], block, end - block);
                if (!run.parity && !run.outside &&
                    !copy_data(in.get(), extents, block * block_bytes, out, run.parent * block_bytes,
                               run.blocks * block_bytes)) {
                    return false;
                }
                block += run.blocks;
            }
        }
    }
    return true;
}

// `sim write` and `init`: the object's blocks change in place.
std::string write_in_place(const std::string& path, const ImageAction& a) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok()) return failure("cannot open", path);
    bool ok = true;
    PathIo io(a.source, fd.get());
    io.write(0, 0, a.source.blocks, nullptr, ok);
    if (a.kind == ImageAction::write && !a.text.empty()) {
        std::int64_t blocks = (static_cast<std::int64_t>(a.text.size()) + block_bytes - 1) / block_bytes;
        blocks = std::min(blocks, a.source.blocks);
        std::string bytes = a.text;
        bytes.resize(static_cast<std::size_t>(blocks * block_bytes), '\0');
        io.write(0, 0, blocks, bytes.data(), ok);
    }
    return ok ? "" : failure("cannot write", path);
}

// True when copy `a` is its holder's whole image of `image_bytes`, block
// for block: from the image's start, through mirrors only, and nothing of
// the image left out.
bool copies_whole_image(const ImageAction& a, std::int64_t image_bytes) {
    const std::int64_t count = std::min(a.count, a.blocks);
    if (a.source.holder_offset != 0 || count * block_bytes < image_bytes) return false;
    return std::all_of(a.source.layers.begin(), a.source.layers.end(),
                       [&](const Layer& layer) { return layer.kind == Layer::mirror && layer.span >= count; });
}

// Stills of holders' images, one each, taken by clone_file: the image as
// it was at the moment of the clone, whatever a host's loop device writes
// into the image afterwards; removed again at the end. Where the images'
// file system shares no blocks the image itself stands in for its still:
// no loop device is given such an image (image_home.h), so only sansim
// writes it, under the SAN's lock.
class Stills {
public:
    explicit Stills(const ImageStore& store) : store_(store) {}
    ~Stills() {
        for (const auto& [holder, path] : taken_) {
            if (path != store_.image_path(holder)) ::unlink(path.c_str());
        }
    }
    Stills(const Stills&) = delete;
    Stills& operator=(const Stills&) = delete;

    // "" or why no still could be taken.
    std::string take(const std::string& holder) {
        if (taken_.count(holder) != 0) return "";
        const std::string image = store_.image_path(holder);
        if (::access(image.c_str(), F_OK) != 0) {
            taken_[holder] = image;  // never written: all zeros, and nothing writes it
            return "";
        }
        const std::string still = image + ".still" + std::to_string(::getpid());
        ::unlink(still.c_str());  // left by a killed process that had this one's number
        std::string error;
        switch (clone_file(image, still, error)) {
            case CloneOutcome::cloned:
                taken_[holder] = still;
                return "";
            case CloneOutcome::cannot_share:
                taken_[holder] = image;
                return "";
            case CloneOutcome::failed:
                break;
        }
        return error;
    }

    // The file that holds `holder`'s blocks as they were when taken.
    const std::string& of(const std::string& holder) const { return taken_.at(holder); }

    // The bytes of `holder`'s still when it is a clone of its own, else -1.
    std::int64_t clone_bytes(const std::string& holder) const {
        struct stat st = {};
        const std::string& path = of(holder);
        return path != store_.image_path(holder) && ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    // `holder`'s still (a clone of its own) becomes the image at `target`, `blocks` long.
    std::string hand_over(const std::string& holder, const std::string& target, std::int64_t blocks) {
        const std::string still = of(holder);
        if (::truncate(still.c_str(), blocks * block_bytes) != 0) return failure("cannot size", still);
        if (::rename(still.c_str(), target.c_str()) != 0) return failure("cannot rename", still);
        taken_.erase(holder);
        return "";
    }

private:
    const ImageStore& store_;
    std::map<std::string, std::string> taken_;
};

}  // namespace

ImageStore::ImageStore(const std::string& san) {
    // The path the kernel names as a loop device's backing file: no links in it.
    std::error_code error;
    fs::path absolute = fs::weakly_canonical(fs::absolute(fs::path(san), error), error);
    dir_ = (error ? fs::path(san) : absolute).lexically_normal().string();
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    dir_ += "/images";
}

ImageStore::~ImageStore() { settle_image_home(dir_); }

std::string ImageStore::image_path(const std::string& holder) const { return dir_ + "/" + holder; }

std::string ImageStore::ensure(const std::string& holder, std::int64_t blocks) const {
    if (std::string closed = open_image_home(dir_); !closed.empty()) return closed;
    std::error_code ignored;
    fs::create_directories(dir_, ignored);
    const std::string path = image_path(holder);
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok()) return failure("cannot open", path);
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0) return failure("cannot stat", path);
    if (st.st_size < blocks * block_bytes && ::ftruncate(fd.get(), blocks * block_bytes) != 0) {
        return failure("cannot size", path);
    }
    return "";
}

std::string ImageStore::apply(const std::vector<ImageAction>& actions) const {
    if (actions.empty()) return "";
    if (std::string closed = open_image_home(dir_); !closed.empty()) return closed;
    std::error_code made;
    fs::create_directories(dir_, made);
    if (made) return "cannot create " + dir_ + ": " + made.message();
    for (std::size_t done = 0; done < actions.size();) {
        std::size_t copies = 0;
        while (done + copies < actions.size() && actions[done + copies].kind == ImageAction::copy) ++copies;
        const std::span<const ImageAction> next(&actions[done], std::max<std::size_t>(copies, 1));
        std::string error = copies > 0 ? copy_all(next) : apply_one(next.front());
        if (!error.empty()) return error;
        done += next.size();
    }
    return "";
}

std::string ImageStore::copy_all(std::span<const ImageAction> copies) const {
    // Every still first, one right after the other, so that the copies of
    // one command (a reduce of a striped unit's members) hold one instant.
    Stills stills(*this);
    for (const ImageAction& a : copies) {
        if (std::string error = stills.take(a.source.holder); !error.empty()) return error;
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const ImageAction& a = copies[i];
        const bool needed_again = std::any_of(copies.begin() + i + 1, copies.end(), [&](const ImageAction& later) {
            return later.source.holder == a.source.holder;
        });
        const std::int64_t still_bytes = stills.clone_bytes(a.source.holder);
        // A mirror member's or a plain unit's copy is its still itself.
        std::string error =
            !needed_again && still_bytes >= 0 && copies_whole_image(a, still_bytes)
                ? stills.hand_over(a.source.holder, image_path(a.target), a.blocks)
                : replace_image(image_path(a.target), a.blocks, [&](int out) {
                      Fd in(::open(stills.of(a.source.holder).c_str(), O_RDONLY | O_CLOEXEC));
                      bool ok = true;
                      PathIo(a.source, in.get()).copy(0, 0, std::min(a.count, a.blocks), out, 0, ok);
                      return ok;
                  });
        if (!error.empty()) return error;
    }
    return "";
}

std::string ImageStore::apply_one(const ImageAction& a) const {
    const std::string target = image_path(a.target);
    switch (a.kind) {
        case ImageAction::create:
            return replace_image(target, a.blocks, [](int) { return true; });
        case ImageAction::rename: {
            const std::string source = image_path(a.source.holder);
            if (source != target && ::rename(source.c_str(), target.c_str()) != 0 && errno != ENOENT) {
                return failure("cannot rename", source);
            }
            if (::truncate(target.c_str(), a.blocks * block_bytes) == 0) return "";
            return errno == ENOENT ? ensure(a.target, a.blocks) : failure("cannot size", target);
        }
        case ImageAction::drop:
            return ::unlink(target.c_str()) == 0 || errno == ENOENT ? "" : failure("cannot remove", target);
        case ImageAction::copy:
            return copy_all({&a, 1});
        case ImageAction::compose: {
            std::string error = replace_image(target, a.blocks, [&](int out) { return compose_members(*this, a, out); });
            for (const std::string& member : a.members) {
                if (error.empty()) ::unlink(image_path(member).c_str());
            }
            return error;
        }
        case ImageAction::clear:
        case ImageAction::write:
            return write_in_place(image_path(a.source.holder), a);
    }
    return "";
}

std::string ImageStore::read(const BlockPath& path, std::int64_t block, std::int64_t count,
                             std::string& error) const {
    count = std::max<std::int64_t>(0, std::min(count, path.blocks - block));
    std::string bytes(static_cast<std::size_t>(count * block_bytes), '\0');
    if (count == 0 || path.holder.empty()) return bytes;
    if (std::string closed = open_image_home(dir_); !closed.empty()) {
        error = closed;
        return "";
    }
    Fd fd(::open(image_path(path.holder).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok() && errno != ENOENT) {
        error = failure("cannot read", image_path(path.holder));
        return "";
    }
    bool ok = true;
    PathIo(path, fd.get()).read(0, block, count, bytes.data(), ok);
    if (!ok) error = failure("cannot read", image_path(path.holder));
    return bytes;
}

std::string ImageStore::text(const BlockPath& path) const {
    constexpr std::int64_t step = 8;  // blocks read at a time
    std::string text;
    for (std::int64_t block = 0; block < path.blocks && static_cast<std::int64_t>(text.size()) < largest_text;
         block += step) {
        std::string error;
        std::string bytes = read(path, block, step, error);
        std::size_t end = bytes.find('\0');
        text += bytes.substr(0, end);
        if (!error.empty() || end != std::string::npos) break;
    }
    return text;
}

}  // namespace zov::sim
