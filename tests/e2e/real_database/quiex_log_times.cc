#include "quiex_log_times.h"

#include <cstdio>
#include <ctime>
#include <sstream>

namespace zov::faults {

long long log_second(const std::string& line) {
    std::tm when{};
    if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d", &when.tm_mon, &when.tm_mday, &when.tm_year, &when.tm_hour,
                    &when.tm_min, &when.tm_sec) != 6) {
        return -1;
    }
    when.tm_mon -= 1;
    when.tm_year += 100;
    when.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&when));
}

long long last_logged(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    long long found = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) found = log_second(line);
    }
    return found;
}

}  // namespace zov::faults
