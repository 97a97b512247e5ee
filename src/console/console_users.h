// The console's users file, program_dir + "zov.users": one line per user,
// "name:pbkdf2-sha256:ITERATIONS:SALT:HASH" (salt and hash in hex), written
// by "zov user NAME" and read by the console at each login. Only the salted
// slow hash of a password is ever stored.
#pragma once

#include <string>

namespace zov {

inline const std::string users_file_name = "zov.users";

// "" when `name` can name a console user: 1 to 64 letters, digits, ".", "_"
// or "-"; else the reason.
std::string check_user_name(const std::string& name);

// Adds `name` with `password`, or changes its password, in the users file
// `path` (created readable by its owner only; replaced as a whole). "" on
// success, else the error text. Any thread; the caller serialises writers.
std::string set_console_user(const std::string& path, const std::string& name, const std::string& password);

// Removes `name`; "" on success, "no such user: " + name when it is not
// listed, or the error text.
std::string remove_console_user(const std::string& path, const std::string& name);

// Whether the users file `path` lists `name` with `password`. Slow by
// design (the hash). Any thread.
bool check_console_password(const std::string& path, const std::string& name, const std::string& password);

// The stored hash record of `name` ("" when the file does not list it): it
// changes with every password change, so a login taken with it ends when
// the user is changed or removed.
std::string console_user_record(const std::string& path, const std::string& name);

// Whether the users file lists anybody.
bool has_console_users(const std::string& path);

}  // namespace zov
