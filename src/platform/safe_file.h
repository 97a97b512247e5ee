// Opening files in places others can write to (the jobs directory, the
// external command file): the final name is never followed as a symbolic
// link, only regular files are used, opening never blocks (a FIFO or a
// device under the name is refused, not waited on), and reads are bounded.
// The service runs as root, so a link planted there must not make it read,
// log or overwrite whatever the link names.
#pragma once

#include <cstddef>
#include <string>

namespace zov::platform {

// What was found instead of a usable file.
inline const std::string file_missing = "no such file";
inline const std::string file_is_link = "a symbolic link";
inline const std::string file_not_regular = "not a regular file";

// Reads at most `limit` bytes of the regular file `path` into `content` (the
// rest is left unread). "" on success; file_missing when there is nothing
// under the name; otherwise why the file was refused or could not be read
// (file_is_link, file_not_regular, or the system's error text).
std::string read_regular_file(const std::string& path, std::size_t limit, std::string& content);

// Creates `path` (with `mode`) or empties the regular file there, for
// writing. The descriptor (blocking, close-on-exec), or -1 with `error` set
// as read_regular_file sets it.
int open_regular_for_writing(const std::string& path, unsigned mode, std::string& error);

// Writes all of `text` to `fd` (write(2) until done, EINTR retried). "" on
// success, else the error text.
std::string write_all(int fd, const std::string& text);

// Writes all of `text` to the regular file `path` as open_regular_for_writing
// opens it, and closes it. "" on success, else the refusal or error text.
std::string write_regular_file(const std::string& path, const std::string& text, unsigned mode);

// Opens the regular file `path` for appending (O_APPEND), creating it with
// `mode` when missing. The descriptor (blocking, close-on-exec), or -1 with
// `error` set as read_regular_file sets it.
int open_regular_for_appending(const std::string& path, unsigned mode, std::string& error);

// Appends all of `text` to the regular file `path`, creating it with `mode`
// when missing. "" on success, else the refusal or error text.
std::string append_regular_file(const std::string& path, const std::string& text, unsigned mode);

}  // namespace zov::platform
