// The clock: every wait of the system goes through here, whole seconds and
// the node link's millisecond limits alike, so that tests can shorten all of
// them at once (ZOV_TIME_SCALE) or replace the clock.
#pragma once

#include <atomic>
#include <chrono>

namespace zov::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Suspends the calling thread for `seconds` whole seconds of system time.
    // Any thread may call it.
    virtual void sleep_seconds(int seconds) = 0;
    // Sleeps as sleep_seconds does, but returns as soon as `stop` is set.
    // False when `stop` was set (before or during the sleep). A replacement
    // clock that keeps this default sees one sleep of `seconds`. Any thread.
    virtual bool sleep_seconds_unless(int seconds, const std::atomic<bool>& stop);
    // The real time that `wait` of system time lasts on this clock, for
    // waits that end early (a lock, a socket). By default `wait` scaled by
    // ZOV_TIME_SCALE. Any thread.
    virtual std::chrono::nanoseconds real_time(std::chrono::milliseconds wait);
    // The least real time that a time limit of `wait` lasts, however the
    // clock is scaled (see `limit` below): none by default; the process's
    // own clock gives the smaller of `wait` and ZOV_LIMIT_FLOOR_MS. Any thread.
    virtual std::chrono::nanoseconds limit_floor(std::chrono::milliseconds) { return {}; }
};

// The process's clock: a real clock scaled by ZOV_TIME_SCALE unless a test
// has installed another one.
Clock& clock();

// clock().real_time(wait): what a limited wait of the system hands to a
// timed lock, poll or condition variable.
std::chrono::nanoseconds scaled(std::chrono::milliseconds wait);

// scaled(wait) in whole milliseconds, for poll(): at least 1 when `ms` > 0.
int scaled_ms(int ms);

// The real time of a time limit, how long the system waits for a peer (a
// handshake, a connect, a controller's reply, the node-link lock) before it
// gives up: scaled(wait), but not under clock().limit_floor(wait). A test's
// small ZOV_TIME_SCALE shortens the fixed waits, and must not leave a loaded
// machine 50 ms for a handshake that production gives 5 s. Any thread.
std::chrono::nanoseconds limit(std::chrono::milliseconds wait);

// limit(wait) in whole milliseconds, for poll(): at least 1 when `ms` > 0.
int limit_ms(int ms);

// clock().sleep_seconds_unless(seconds, stop): a whole-second wait of a
// command that waits for minutes (a delay, a copy's next look) and must let
// the service stop within a moment.
bool sleep_seconds_unless(int seconds, const std::atomic<bool>& stop);

// A time limit that a polling loop keeps by counting its passes, one per
// second of sleep_seconds: "more than 60 passes without a frame". The count
// alone is the rule, but a count is not reached before the clock's
// limit_floor of that many seconds has passed in real time, so that such a
// limit gets the same floor in a test as every other limit. One thread.
class PassLimit {
public:
    explicit PassLimit(int passes);
    // True when `count`, the passes counted so far, has reached the limit.
    // A count lower than the one seen last starts the limit anew (the loop
    // reset its counter).
    bool reached(int count);

private:
    int passes_;
    int last_count_ = 0;
    std::chrono::steady_clock::time_point since_;
};

// Installs `replacement` (not owned; nullptr restores the default). Tests only,
// before other threads use the clock.
void set_clock(Clock* replacement);

}  // namespace zov::platform
