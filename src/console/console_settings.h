// The console's own lines of zov.ini, read once when the console starts:
//   console_names NAME ...   the names (and addresses) operators reach the
//                            console by, for the check that a post comes
//                            from the console's own pages
//   console_cert FILE        the console's certificate (PEM, with its chain)
//   console_key FILE         and its key, readable by its owner only: with
//                            both the console serves HTTPS
#pragma once

#include <string>
#include <vector>

namespace zov {

struct ConsoleSettings {
    std::vector<std::string> names;  // lower case, without port
    std::string cert;                // paths keep their case
    std::string key;
};

// The settings of the zov.ini at `path` (none when it cannot be read).
ConsoleSettings read_console_settings(const std::string& path);

}  // namespace zov
