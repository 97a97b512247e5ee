#include "platform/clock.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

#include "platform/settings.h"

namespace zov::platform {

namespace {

// How often a stoppable sleep looks at its flag, in real time.
constexpr std::chrono::milliseconds stop_look{50};

class ScaledClock : public Clock {
public:
    void sleep_seconds(int seconds) override {
        if (seconds <= 0) return;
        std::this_thread::sleep_for(real_time(std::chrono::seconds(seconds)));
    }
    bool sleep_seconds_unless(int seconds, const std::atomic<bool>& stop) override {
        const auto deadline = std::chrono::steady_clock::now() + real_time(std::chrono::seconds(std::max(seconds, 0)));
        for (auto now = std::chrono::steady_clock::now(); now < deadline && !stop;
             now = std::chrono::steady_clock::now()) {
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, stop_look));
        }
        return !stop;
    }
    std::chrono::nanoseconds limit_floor(std::chrono::milliseconds wait) override {
        static const std::chrono::milliseconds floor(limit_floor_ms());
        return std::min(wait, floor);
    }
    std::chrono::milliseconds wait_for(const Signal& signal, std::uint64_t seen,
                                       std::chrono::milliseconds most) override {
        return wait_in_real_time(signal, seen, most);
    }
    std::chrono::milliseconds wait_readable(int fd, std::chrono::milliseconds most) override {
        if (most.count() <= 0) return std::chrono::milliseconds(0);
        const std::chrono::nanoseconds real_most = real_time(most);
        const auto start = std::chrono::steady_clock::now();
        pollfd waiting = {fd, POLLIN, 0};
        const auto real_ms = std::chrono::ceil<std::chrono::milliseconds>(real_most).count();
        if (::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(real_ms, 1))) <= 0) return most;
        return system_time_of(std::chrono::steady_clock::now() - start, real_most, most);
    }
};

// Read by every thread that waits, so atomic; tests install a clock before
// their threads start.
std::atomic<Clock*> installed{nullptr};

}  // namespace

std::chrono::nanoseconds Clock::real_time(std::chrono::milliseconds wait) {
    static const double scale = time_scale();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(
        static_cast<double>(wait.count()) * scale));
}

bool Clock::sleep_seconds_unless(int seconds, const std::atomic<bool>& stop) {
    if (!stop) sleep_seconds(seconds);
    return !stop;
}

std::uint64_t Signal::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

void Signal::notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count_ += 1;
    }
    moved_.notify_all();
}

std::chrono::milliseconds Clock::wait_for(const Signal&, std::uint64_t, std::chrono::milliseconds most) {
    if (most.count() <= 0) return std::chrono::milliseconds(0);
    sleep_seconds(static_cast<int>((most.count() + 999) / 1000));
    return most;
}

std::chrono::milliseconds Clock::wait_in_real_time(const Signal& signal, std::uint64_t seen,
                                                   std::chrono::milliseconds most) {
    if (most.count() <= 0) return std::chrono::milliseconds(0);
    const std::chrono::nanoseconds real_most = real_time(most);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::ceil<std::chrono::steady_clock::duration>(real_most);
    {
        std::unique_lock<std::mutex> lock(signal.mutex_);
        signal.moved_.wait_until(lock, deadline, [&] { return signal.count_ != seen; });
    }
    return system_time_of(std::chrono::steady_clock::now() - start, real_most, most);
}

std::chrono::milliseconds Clock::wait_readable(int, std::chrono::milliseconds most) {
    if (most.count() <= 0) return std::chrono::milliseconds(0);
    sleep_seconds(static_cast<int>((most.count() + 999) / 1000));
    return most;
}

std::chrono::milliseconds Clock::system_time_of(std::chrono::nanoseconds waited, std::chrono::nanoseconds real_most,
                                                std::chrono::milliseconds most) {
    if (waited >= real_most || real_most.count() <= 0) return most;
    // Rounded up, and a millisecond at least: a stream of events that each
    // end a pass at once still wears the limit down.
    const double part = static_cast<double>(waited.count()) / static_cast<double>(real_most.count());
    const auto system = static_cast<std::int64_t>(std::ceil(part * static_cast<double>(most.count())));
    return std::chrono::milliseconds(std::clamp<std::int64_t>(system, 1, most.count()));
}

Clock& clock() {
    static ScaledClock scaled;
    Clock* replacement = installed.load();
    return replacement != nullptr ? *replacement : scaled;
}

std::chrono::nanoseconds scaled(std::chrono::milliseconds wait) { return clock().real_time(wait); }

bool sleep_seconds_unless(int seconds, const std::atomic<bool>& stop) {
    return clock().sleep_seconds_unless(seconds, stop);
}

int scaled_ms(int ms) {
    if (ms <= 0) return 0;
    const auto real = std::chrono::ceil<std::chrono::milliseconds>(scaled(std::chrono::milliseconds(ms)));
    return real.count() < 1 ? 1 : static_cast<int>(real.count());
}

std::chrono::nanoseconds limit(std::chrono::milliseconds wait) {
    Clock& current = clock();
    return std::max(current.real_time(wait), current.limit_floor(wait));
}

int limit_ms(int ms) {
    if (ms <= 0) return 0;
    const auto real = std::chrono::ceil<std::chrono::milliseconds>(limit(std::chrono::milliseconds(ms)));
    return real.count() < 1 ? 1 : static_cast<int>(real.count());
}

PassLimit::PassLimit(int passes) : passes_(passes), since_(std::chrono::steady_clock::now()) {}

bool PassLimit::reached(int count) {
    const auto now = std::chrono::steady_clock::now();
    if (count < last_count_) since_ = now;
    last_count_ = count;
    return count >= passes_ && now - since_ >= clock().limit_floor(std::chrono::seconds(passes_));
}

std::chrono::milliseconds wait_for(const Signal& signal, std::uint64_t seen, std::chrono::milliseconds most) {
    return clock().wait_for(signal, seen, most);
}

std::chrono::milliseconds wait_readable(int fd, std::chrono::milliseconds most) {
    return clock().wait_readable(fd, most);
}

WaitLimit::WaitLimit(std::chrono::milliseconds length) : length_(length), since_(std::chrono::steady_clock::now()) {}

bool WaitLimit::reached() const {
    return waited_ >= length_ && std::chrono::steady_clock::now() - since_ >= clock().limit_floor(length_);
}

void WaitLimit::restart() {
    waited_ = std::chrono::milliseconds(0);
    since_ = std::chrono::steady_clock::now();
}

void set_clock(Clock* replacement) { installed = replacement; }

}  // namespace zov::platform
