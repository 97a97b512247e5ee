#include "freeze_window.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace zov::faults {

namespace {

// The second of a quiex.log line ("01/02/27 21:55:00 text") since 1970, -1 when it has no time.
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

// The second of the last line of `log` that holds `text`, -1 when none.
long long last_logged(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    long long found = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) found = log_second(line);
    }
    return found;
}

}  // namespace

FreezeWindow database_freeze_window(const test::DatabaseServer& server, long long since) {
    const bool pg = server.kind() == test::ServerKind::postgresql;
    const std::vector<long long> freezes = server.statement_times(pg ? "pg_backup_start" : "BACKUP STAGE START");
    const std::vector<long long> thaws = server.statement_times(pg ? "pg_backup_stop" : "BACKUP STAGE END");
    FreezeWindow w;
    if (!freezes.empty() && freezes.back() >= since) w.frozen = freezes.back();
    if (!thaws.empty() && thaws.back() >= since) w.resumed = thaws.back() + 1000;  // the log cuts to the millisecond
    return w;
}

FreezeWindow filesystem_freeze_window(const std::string& quiex_log) {
    FreezeWindow w;
    const long long freeze = last_logged(quiex_log, "Sending FIFREEZE for ");
    const long long thaw = last_logged(quiex_log, "Sending FITHAW for ");
    if (freeze >= 0) w.frozen = freeze * 1000000;
    if (thaw >= 0) w.resumed = (thaw + 1) * 1000000;  // the log cuts to the second
    return w;
}

CommitsAround commits_around(const std::vector<test::Commit>& record, const FreezeWindow& w) {
    CommitsAround around{0, LLONG_MAX};
    for (const test::Commit& c : record) {
        if (c.returned < w.frozen) around.last_before = std::max(around.last_before, c.n);
        if (w.resumed > 0 && c.sent > w.resumed) around.first_after = std::min(around.first_after, c.n);
    }
    return around;
}

}  // namespace zov::faults
