// The library's report composition buffer: a fixed 32768 bytes, filled with
// printf-style pieces. A piece that would pass the end is cut there, so a
// report (with its terminating zero) never needs more than the buffer.
#pragma once

#include <cstddef>

namespace zov::dskvol {

inline constexpr std::size_t report_capacity = 32768;

// Starts a new, empty report.
void report_clear();
// Appends a formatted piece.
void report_add(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* report_text();

// Copies the report into the caller's buffer (at most report_capacity bytes,
// the zero included); nothing when `out` is null.
void report_copy(char* out);

}  // namespace zov::dskvol
