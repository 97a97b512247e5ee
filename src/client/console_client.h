// The command line's client of the console's JSON API, for an operator's
// shell and scripts: "zov job list", "zov job run NAME [--wait]" (the
// monitor's status and progress as they change, exit 0 only for a complete
// run), "zov job abort", "zov job history [NAME]", "zov job run-lines ID",
// "zov nodes"; --json gives the API's own answer.
//
// The console is found at ZOV_CONSOLE_URL, else at http://SERVER:PORT with
// SERVER from the installation's zov.ini ("server NAME") and PORT from
// ZOV_HTTP_PORT (8080 by default). The login comes from ZOV_CONSOLE_USER and
// ZOV_CONSOLE_PASSWORD, else from the first line "NAME:PASSWORD" of
// ~/.zov/console, a file that only its owner may read. ZOV_CONSOLE_CA names
// the certificate to trust for an https:// console.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zov {

// Whether `word` starts a client command ("job", "nodes").
bool is_client_command(const std::string& word);

// Runs `args` (the words after the program's name); returns the exit code:
// 0 done, 1 the console refused or could not be reached (with its reason on
// `err`), 2 the command line was wrong.
int run_client_command(const std::vector<std::string>& args, const std::string& program_dir, std::ostream& out,
                       std::ostream& err);

}  // namespace zov
