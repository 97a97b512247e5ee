#include "sparse_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zov::sim {

namespace {

constexpr std::size_t copy_buffer = 1 << 20;

}  // namespace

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

}  // namespace zov::sim
