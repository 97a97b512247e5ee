#include "nodelink/recursive_timed_mutex.h"

namespace zov {

bool RecursiveTimedMutex::take_if_free() {
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ != self) return false;
    owner_ = self;
    depth_ += 1;
    return true;
}

void RecursiveTimedMutex::lock() {
    std::unique_lock<std::mutex> state(state_mutex_);
    released_.wait(state, [this] { return take_if_free(); });
}

bool RecursiveTimedMutex::try_lock() {
    std::lock_guard<std::mutex> state(state_mutex_);
    return take_if_free();
}

bool RecursiveTimedMutex::lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> state(state_mutex_);
    return released_.wait_until(state, deadline, [this] { return take_if_free(); });
}

void RecursiveTimedMutex::unlock() {
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        depth_ -= 1;
        if (depth_ > 0) return;
        owner_ = std::thread::id();
    }
    released_.notify_all();  // a waiter that just timed out must not swallow the wake-up
}

}  // namespace zov
