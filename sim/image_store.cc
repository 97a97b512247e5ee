#include "image_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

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

struct Extent {
    std::int64_t begin = 0;  // bytes
    std::int64_t end = 0;
};

// The ranges of the file that hold data; a file system that cannot tell
// holes from data gives the whole file.
std::vector<Extent> data_extents(int fd) {
    std::vector<Extent> extents;
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return extents;
    const std::int64_t size = st.st_size;
    std::int64_t at = 0;
    while (at < size) {
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            return {Extent{0, size}};
        }
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        extents.push_back({data, hole});
        at = hole;
    }
    return extents;
}

bool overlaps_data(const std::vector<Extent>& extents, std::int64_t begin, std::int64_t end) {
    auto after = std::upper_bound(extents.begin(), extents.end(), begin,
                                  [](std::int64_t at, const Extent& e) { return at < e.end; });
    return after != extents.end() && after->begin < end;
}

bool all_zero(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

bool write_all(int fd, const char* data, std::int64_t length, std::int64_t at) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, static_cast<std::size_t>(length), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= n;
        at += n;
    }
    return true;
}

// Reads what the file holds there; zeros past its end.
bool read_all(int fd, char* out, std::int64_t length, std::int64_t at) {
    std::memset(out, 0, static_cast<std::size_t>(length));
    if (fd < 0) return true;
    while (length > 0) {
        ssize_t n = ::pread(fd, out, static_cast<std::size_t>(length), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out += n;
        length -= n;
        at += n;
    }
    return true;
}

// Copies bytes [from, from + length) of `in` to `to` of `out`, only where
// `in` holds data.
bool copy_data(int in, const std::vector<Extent>& extents, std::int64_t from, int out, std::int64_t to,
               std::int64_t length) {
    const std::int64_t end = from + length;
    auto e = std::upper_bound(extents.begin(), extents.end(), from,
                              [](std::int64_t at, const Extent& x) { return at < x.end; });
    for (; e != extents.end() && e->begin < end; ++e) {
        std::int64_t begin = std::max(from, e->begin);
        std::int64_t stop = std::min(end, e->end);
        while (begin < stop) {
            loff_t in_at = begin, out_at = to + (begin - from);
            ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, static_cast<std::size_t>(stop - begin), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                begin += n;
                continue;
            }
            if (n == 0) break;  // the source ended early
            // A file system that cannot copy in the kernel: through a buffer.
            std::string buffer(static_cast<std::size_t>(std::min<std::int64_t>(stop - begin, copy_buffer)), '\0');
            if (!read_all(in, buffer.data(), static_cast<std::int64_t>(buffer.size()), begin)) return false;
            if (!all_zero(buffer) &&
                !write_all(out, buffer.data(), static_cast<std::int64_t>(buffer.size()), to + (begin - from))) {
                return false;
            }
            begin += static_cast<std::int64_t>(buffer.size());
        }
    }
    return true;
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

}  // namespace

ImageStore::ImageStore(const std::string& san) {
    // The path the kernel names as a loop device's backing file: no links in it.
    std::error_code error;
    fs::path absolute = fs::weakly_canonical(fs::absolute(fs::path(san), error), error);
    dir_ = (error ? fs::path(san) : absolute).lexically_normal().string();
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    dir_ += "/images";
}

std::string ImageStore::image_path(const std::string& holder) const { return dir_ + "/" + holder; }

std::string ImageStore::ensure(const std::string& holder, std::int64_t blocks) const {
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
    std::error_code made;
    fs::create_directories(dir_, made);
    if (made) return "cannot create " + dir_ + ": " + made.message();
    for (const ImageAction& a : actions) {
        std::string error = apply_one(a);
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
            return replace_image(target, a.blocks, [&](int out) {
                Fd in(::open(image_path(a.source.holder).c_str(), O_RDONLY | O_CLOEXEC));
                bool ok = true;
                PathIo(a.source, in.get()).copy(0, 0, std::min(a.count, a.blocks), out, 0, ok);
                return ok;
            });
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
