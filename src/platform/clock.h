// The clock: every wait of the system goes through here, whole seconds and
// the node link's millisecond limits alike, so that tests can shorten all of
// them at once (ZOV_TIME_SCALE) or replace the clock.
#pragma once

#include <chrono>

namespace zov::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Suspends the calling thread for `seconds` whole seconds of system time.
    // Any thread may call it.
    virtual void sleep_seconds(int seconds) = 0;
    // The real time that `wait` of system time lasts on this clock, for
    // waits that end early (a lock, a socket). By default `wait` scaled by
    // ZOV_TIME_SCALE. Any thread.
    virtual std::chrono::nanoseconds real_time(std::chrono::milliseconds wait);
    // The real time that a time limit of `wait` lasts (see `limit` below).
    // By default real_time(wait); the process's own clock keeps it from
    // going under ZOV_LIMIT_FLOOR_MS. Any thread.
    virtual std::chrono::nanoseconds limit_time(std::chrono::milliseconds wait) { return real_time(wait); }
};

// The process's clock: a real clock scaled by ZOV_TIME_SCALE unless a test
// has installed another one.
Clock& clock();

// clock().real_time(wait): what a limited wait of the system hands to a
// timed lock, poll or condition variable.
std::chrono::nanoseconds scaled(std::chrono::milliseconds wait);

// scaled(wait) in whole milliseconds, for poll(): at least 1 when `ms` > 0.
int scaled_ms(int ms);

// clock().limit_time(wait): the real time of a time limit, how long the
// system waits for a peer (a handshake, a connect, a controller's reply, the
// node-link lock) before it gives up. On the process's own clock that is
// scaled(wait), but never below the smaller of `wait` and ZOV_LIMIT_FLOOR_MS:
// a test's small ZOV_TIME_SCALE shortens the fixed waits, and must not leave
// a loaded machine 50 ms for a handshake that production gives 5 s. A test
// that installs a clock of its own sets its limits with it. Any thread.
std::chrono::nanoseconds limit(std::chrono::milliseconds wait);

// limit(wait) in whole milliseconds, for poll(): at least 1 when `ms` > 0.
int limit_ms(int ms);

// Installs `replacement` (not owned; nullptr restores the default). Tests only,
// before other threads use the clock.
void set_clock(Clock* replacement);

}  // namespace zov::platform
