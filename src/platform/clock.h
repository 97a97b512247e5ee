// The clock: every whole-second wait of the system goes through here, so that
// tests can shorten all of them at once (ZOV_TIME_SCALE) or replace the clock.
#pragma once

namespace zov::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Suspends the calling thread for `seconds` whole seconds of system time.
    // Any thread may call it.
    virtual void sleep_seconds(int seconds) = 0;
};

// The process's clock: a real clock scaled by ZOV_TIME_SCALE unless a test
// has installed another one.
Clock& clock();

// Installs `replacement` (not owned; nullptr restores the default). Tests only,
// before other threads use the clock.
void set_clock(Clock* replacement);

}  // namespace zov::platform
