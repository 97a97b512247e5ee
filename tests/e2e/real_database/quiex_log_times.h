// The times quiex's log gives its lines ("01/02/27 21:55:00 text", local
// time, to the second), for the moments of a filesystem freeze.
#pragma once

#include <string>

namespace zov::faults {

// The second of a quiex.log line since 1970, -1 when it has no time.
long long log_second(const std::string& line);

// The second of the last line of `log` that holds `text`, -1 when none.
long long last_logged(const std::string& log, const std::string& text);

}  // namespace zov::faults
