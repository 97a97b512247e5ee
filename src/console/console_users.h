// The console's users file, program_dir + "zov.users": one line per user,
// "name:pbkdf2-sha256:ITERATIONS:SALT:HASH:ROLE" (salt and hash in hex),
// written by "zov user NAME" and read by the console at each login. Only the
// salted slow hash of a password is ever stored. A line without its ROLE
// (written before users had roles) is an admin's.
#pragma once

#include <string>

namespace zov {

inline const std::string users_file_name = "zov.users";

// What a console user may do, each role all that the one before it may:
// a viewer sees the pages; an operator also executes, aborts and validates
// saved jobs; an admin also saves and deletes jobs, whose commands run as
// root on the nodes.
enum ConsoleRole { role_viewer = 0, role_operator = 1, role_admin = 2 };

// "viewer", "operator" or "admin".
std::string role_name(ConsoleRole role);
// False when `text` names no role.
bool parse_role(const std::string& text, ConsoleRole& role);

// "" when `name` can name a console user: 1 to 64 letters, digits, ".", "_"
// or "-"; else the reason.
std::string check_user_name(const std::string& name);

// Adds `name` with `password`, or changes its password, in the users file
// `path` (created readable by its owner only; replaced as a whole). `role`
// "" keeps a listed user's role and makes a new user an admin (as every
// user was before roles). "" on success, else the error text. Any thread;
// the caller serialises writers.
std::string set_console_user(const std::string& path, const std::string& name, const std::string& password,
                             const std::string& role = "");

// Gives the listed user `name` the role `role`, its password unchanged.
std::string set_console_role(const std::string& path, const std::string& name, const std::string& role);

// The role of `name` in the users file; a viewer's when it is not listed.
ConsoleRole console_user_role(const std::string& path, const std::string& name);

// Removes `name`; "" on success, "no such user: " + name when it is not
// listed, or the error text.
std::string remove_console_user(const std::string& path, const std::string& name);

// Whether the users file `path` lists `name` with `password`. Slow by
// design (the hash). Any thread.
bool check_console_password(const std::string& path, const std::string& name, const std::string& password);

// The stored hash record of `name` ("" when the file does not list it): it
// changes with every password or role change, so a login taken with it ends
// when the user is changed or removed.
std::string console_user_record(const std::string& path, const std::string& name);

// Whether the users file lists anybody.
bool has_console_users(const std::string& path);

}  // namespace zov
