// The clock: every wait of the system goes through here, whole seconds and
// the node link's millisecond limits alike, so that tests can shorten all of
// them at once (ZOV_TIME_SCALE) or replace the clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zov::platform {

// Something threads wait for: a count that moves on with every event (a
// frame stored in the inbox, a body queued in the outbox), with the lock
// and condition variable that wake the threads waiting for it. Any thread.
class Signal {
public:
    // The events so far; a waiter keeps it and waits for it to move on.
    std::uint64_t count() const;
    // One more event: wakes every waiter.
    void notify();

private:
    friend class Clock;
    mutable std::mutex mutex_;
    mutable std::condition_variable moved_;
    std::uint64_t count_ = 0;
};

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
    // Waits until `signal` has moved on from `seen` or `most` of system time
    // has passed, and returns the system time it waited (at most `most`), so
    // that a loop whose passes end at an event keeps its time limit by the
    // time waited (WaitLimit). By default one sleep_seconds of `most` in whole
    // seconds (rounded up), counted as `most` whatever happened meanwhile: a
    // replacement clock that keeps it sees such a loop pass once a second, as
    // it did before it woke on events. Any thread.
    virtual std::chrono::milliseconds wait_for(const Signal& signal, std::uint64_t seen,
                                               std::chrono::milliseconds most);

    // Waits until the descriptor `fd` is readable (a directory watch that
    // saw a change) or `most` of system time has passed; the system time it
    // waited, as wait_for. By default one sleep_seconds of `most`, counted
    // as `most`. Any thread.
    virtual std::chrono::milliseconds wait_readable(int fd, std::chrono::milliseconds most);

protected:
    // wait_for in real time, for clocks that wait: until `signal` moved on
    // from `seen` or real_time(most) passed; the real time waited converted
    // back to system time at this clock's scale, rounded up to at least 1 ms.
    std::chrono::milliseconds wait_in_real_time(const Signal& signal, std::uint64_t seen,
                                                std::chrono::milliseconds most);
    // What `waited` of real time is in system time, for a wait of `most`
    // that lasts `real_most` in real time: rounded up, at least 1 ms.
    static std::chrono::milliseconds system_time_of(std::chrono::nanoseconds waited, std::chrono::nanoseconds real_most,
                                                    std::chrono::milliseconds most);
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

// clock().wait_for(signal, seen, most).
std::chrono::milliseconds wait_for(const Signal& signal, std::uint64_t seen, std::chrono::milliseconds most);
// clock().wait_readable(fd, most).
std::chrono::milliseconds wait_readable(int fd, std::chrono::milliseconds most);

// A time limit of system time for a loop whose passes wait for an event
// and may end early: the loop adds what each wait took (Clock::wait_for's
// answer) and the limit is reached once the waits add up to it, so that a
// limit once counted in one-second passes lasts as long as ever, however
// often an event cuts a pass short. As PassLimit, it is not reached before
// the clock's limit_floor of its length has passed in real time since it
// began. One thread.
class WaitLimit {
public:
    explicit WaitLimit(std::chrono::milliseconds length);
    explicit WaitLimit(int seconds) : WaitLimit(std::chrono::milliseconds(seconds * 1000LL)) {}
    void add(std::chrono::milliseconds waited) { waited_ += waited; }
    bool reached() const;
    // The system time waited so far.
    std::chrono::milliseconds waited() const { return waited_; }
    // Begins anew (a quiet count reset by a sign of life).
    void restart();

private:
    std::chrono::milliseconds length_;
    std::chrono::milliseconds waited_{0};
    std::chrono::steady_clock::time_point since_;
};

// Installs `replacement` (not owned; nullptr restores the default). Tests only,
// before other threads use the clock.
void set_clock(Clock* replacement);

}  // namespace zov::platform
