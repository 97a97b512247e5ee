#include "controller/reply_watch.h"

#include <algorithm>

#include "core/run_state.h"
#include "platform/clock.h"

namespace zov {

namespace {

// A stop is seen within this much (scaled) time.
constexpr double stop_poll_seconds = 1.0;

// `seconds` of system time as the process's clock lets them pass.
std::chrono::steady_clock::duration real_time(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        platform::scaled(std::chrono::milliseconds(static_cast<long long>(seconds * 1000))));
}

// The real time a reply may take: a time limit, never shorter than the floor.
std::chrono::steady_clock::duration real_limit(int seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        platform::limit(std::chrono::seconds(seconds)));
}

}  // namespace

ReplyWatch::ReplyWatch(std::function<void()> expire) : expire_(std::move(expire)) {}

ReplyWatch::~ReplyWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReplyWatch::begin(int limit_seconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watching_ = true;
        expired_ = false;
        deadline_ = std::chrono::steady_clock::now() + real_limit(std::max(limit_seconds, 1));
        if (!thread_.joinable()) thread_ = std::thread(&ReplyWatch::watch, this);
    }
    changed_.notify_all();
}

bool ReplyWatch::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    watching_ = false;
    return expired_;
}

void ReplyWatch::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quitting_) {
        if (!watching_) {
            changed_.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (stop_requested || now >= deadline_) {
            expired_ = true;
            watching_ = false;
            expire_();  // only closes a socket: safe under the lock
            continue;
        }
        changed_.wait_until(lock, std::min(deadline_, now + real_time(stop_poll_seconds)));
    }
}

}  // namespace zov
