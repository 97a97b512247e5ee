// The moments of a freeze that part a writer's commits, in microseconds
// since 1970: a commit that came back before `frozen` was made before the
// freeze began and must be in the replica; a row sent after `resumed` was
// committed after the thaw began, which is after the split, and must not.
#pragma once

#include <string>
#include <vector>

#include "database_server.h"

namespace zov::faults {

struct FreezeWindow {
    long long frozen = -1;   // -1: not seen
    long long resumed = -1;
};

// The last freeze and thaw statements in the server's own statement log
// (to the millisecond), when they came at `since` or later.
FreezeWindow database_freeze_window(const test::DatabaseServer& server, long long since = 0);

// The last FIFREEZE and FITHAW in quiex.log's text (local time, to the second).
FreezeWindow filesystem_freeze_window(const std::string& quiex_log);

// Of the writer's commits: the highest number that came back before the
// freeze (0: none) and the lowest sent after the resume (LLONG_MAX: none,
// or no resume seen).
struct CommitsAround {
    long long last_before = 0;
    long long first_after = 0;
};
CommitsAround commits_around(const std::vector<test::Commit>& record, const FreezeWindow& window);

}  // namespace zov::faults
