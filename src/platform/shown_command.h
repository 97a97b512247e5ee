// Command lines as logs and the console may show them: the programs that
// scripts start take secrets on their command lines (the quiesce tool's
// database password), which must never be written out. Any thread.
#pragma once

#include <string>

namespace zov::platform {

// `text` with the password of a quiex command in it (the word after the
// user name) shown as "********", for logs and the console. "trusted" and
// "-" (the password taken from the environment or a file) stay readable.
std::string without_quiex_password(const std::string& text);

}  // namespace zov::platform
