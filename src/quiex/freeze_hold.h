// What every freeze that quiex holds shares (a data source's session, a
// filesystem's FIFREEZE, a SQL Server snapshot): its record in quiex.frz,
// the wait from the freeze to the resume within its bounds, and the end of
// the record, held or lost and why. The bounds of the wait: quiex.thw (the
// resume), zov.ini's freeze_limit, the service that started quiex
// (ZOV_SERVICE_PID: when that process ends, nobody will resume), and what
// the freeze itself reports lost (a database session that ended). Every
// fact goes to quiex.log too. Main thread.
#pragma once

#include <functional>
#include <string>

#include "quiex/freeze_record.h"

namespace zov::quiex {

// zov.ini "freeze_limit N": the seconds (before ZOV_TIME_SCALE) quiex holds
// a freeze without a resume, the service's own bound on it too (1 to
// 86400, as the service keeps it). Without the line, or with a value that
// is no number (logged), default_hold_limit_seconds.
inline constexpr int default_hold_limit_seconds = 300;
int hold_limit_seconds();

// "10:02:03": the local time of `ms` since 1970, as the reasons give it.
std::string clock_time(long long ms);

// A new suspend begins: the record of an earlier one goes, unless its
// holder still runs (another quiex's freeze, which its resume still needs).
void forget_old_freeze();

// How a held suspend ended, for its exit code: `failure` when nothing was
// frozen (exit 2, the reason in quiex.err), else whether the freeze was
// lost (exit 3; the resume reports why) or held (0).
struct HoldResult {
    std::string failure;
    bool lost = false;
};

class FreezeHold {
public:
    // Reads the hold limit (zov.ini is read once, at the start of the hold).
    FreezeHold();
    FreezeHold(const FreezeHold&) = delete;
    FreezeHold& operator=(const FreezeHold&) = delete;

    int limit_seconds() const { return limit_seconds_; }

    // The freeze of `what` ("data source Sales", "filesystem /srv") is
    // made: records it "frozen" and lets the service go on with the split
    // (quiex.run goes), in that order.
    void made(const std::string& what);

    // Waits for quiex.thw (deleted when seen), at most the hold limit,
    // with "waiting for quiex.thw...N/LIMIT" on the console each second.
    // Ends early when the service has ended or `lost`, asked about once a
    // second, gives a reason ("" while the freeze holds; the reason says
    // what happened and when). True when the resume came.
    bool wait_for_resume(const std::function<std::string()>& lost);

    // The freeze is over; `thaw_failure` is "" when its thaw succeeded,
    // else what happened (and when). Records it held when the resume came
    // and the thaw succeeded, else lost with the first reason. True when held.
    bool end(const std::string& thaw_failure);

    // A loss seen where the holder cannot go on (a thaw that does not end):
    // recorded at once.
    void lose(const std::string& reason);

private:
    void record_loss(const std::string& reason);

    FreezeRecord record_;
    int limit_seconds_;
    std::string loss_;  // why the wait ended without the resume
};

}  // namespace zov::quiex
