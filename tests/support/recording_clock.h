// A clock for tests: records every whole-second wait instead of sleeping and
// can run an action on a given wait (to change the world between retries).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace zov::test {

class RecordingClock : public platform::Clock {
public:
    RecordingClock() { platform::set_clock(this); }
    ~RecordingClock() override { platform::set_clock(nullptr); }
    RecordingClock(const RecordingClock&) = delete;
    RecordingClock& operator=(const RecordingClock&) = delete;

    void sleep_seconds(int seconds) override {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waits_.push_back(seconds);
            auto found = actions_.find(waits_.size());
            if (found != actions_.end()) action = found->second;
        }
        if (action) action();
    }

    // Runs `action` during the n-th wait (1 = the first).
    void on_wait(std::size_t n, std::function<void()> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        actions_[n] = std::move(action);
    }

    std::vector<int> waits() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> waits_;
    std::map<std::size_t, std::function<void()>> actions_;
};

}  // namespace zov::test
