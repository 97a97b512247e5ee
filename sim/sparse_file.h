// Sparse files, as the array's images are: the ranges of a file that hold
// data, and copies of byte ranges that skip the holes, through
// copy_file_range (blocks shared where the file system can share them, a
// copy in the kernel elsewhere) or, where the kernel cannot copy between
// the two files, through a buffer that leaves zeros out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::sim {

struct Extent {
    std::int64_t begin = 0;  // bytes
    std::int64_t end = 0;
};

// The ranges of the file that hold data, in order; a file system that
// cannot tell holes from data gives the whole file.
std::vector<Extent> data_extents(int fd);

// True when [begin, end) meets one of `extents`.
bool overlaps_data(const std::vector<Extent>& extents, std::int64_t begin, std::int64_t end);

bool all_zero(const std::string& bytes);

// pwrite of all `length` bytes (retried when interrupted).
bool write_all(int fd, const char* data, std::int64_t length, std::int64_t at);

// pread of `length` bytes; zeros past the file's end, and all zeros for fd < 0.
bool read_all(int fd, char* out, std::int64_t length, std::int64_t at);

// Copies bytes [from, from + length) of `in`, whose data lies in
// `extents`, to `to` of `out`, only where `in` holds data.
bool copy_data(int in, const std::vector<Extent>& extents, std::int64_t from, int out, std::int64_t to,
               std::int64_t length);

}  // namespace zov::sim
