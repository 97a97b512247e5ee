// The progress of a mirror member's copy as the controller reports it at
// each look: the percentage, the rate measured from the first look of this
// copy to the latest, and the time left at that rate. A percentage lower
// than the last starts a new copy (the next unit's member).
#pragma once

#include <chrono>
#include <string>

namespace zov {

class CopyProgress {
public:
    using Clock = std::chrono::steady_clock;

    void reset();
    void look(int percent, Clock::time_point when);

    int percent() const { return last_percent_; }
    // Percent a minute; below 0 when no two looks apart in time saw progress.
    double rate_per_minute() const;
    // Seconds left at that rate; below 0 when unknown.
    long long seconds_left() const;
    // "45% copied, 1.5% a minute, about 37 min left" ("" before any look).
    std::string text() const;

private:
    bool started_ = false;
    int first_percent_ = 0, last_percent_ = 0;
    Clock::time_point first_, last_;
};

}  // namespace zov
