// A recursive mutex with timed waits, built on a plain mutex and a condition
// variable. The standard timed mutexes wait in a call that ThreadSanitizer
// does not follow, so what they guard would go unchecked; this one's every
// step is a lock, an unlock or a condition wait that the sanitizer sees.
// Meets the Lockable and TimedLockable requirements (std::lock_guard,
// std::unique_lock with a duration).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zov {

class RecursiveTimedMutex {
public:
    RecursiveTimedMutex() = default;
    RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
    RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

    void lock();
    bool try_lock();
    // Waits at most `wait` (real time: callers pass platform::scaled limits).
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        return lock_until(std::chrono::steady_clock::now() +
                          std::chrono::ceil<std::chrono::steady_clock::duration>(wait));
    }
    // Only by the thread that holds it, once per lock taken.
    void unlock();

private:
    bool lock_until(std::chrono::steady_clock::time_point deadline);
    bool take_if_free();  // with state_mutex_ held

    std::mutex state_mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
};

}  // namespace zov
