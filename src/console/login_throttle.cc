#include "console/login_throttle.h"

#include <algorithm>

namespace zov {

std::chrono::milliseconds LoginThrottle::wait_after(int failures) const {
    if (failures < limits_.free_failures) return std::chrono::milliseconds(0);
    const int doublings = std::min(failures - limits_.free_failures, 20);
    return std::min<std::chrono::milliseconds>(limits_.longest_wait, limits_.first_wait * (1L << doublings));
}

bool LoginThrottle::waiting(const std::string& key, Clock::time_point now) const {
    auto it = counts_.find(key);
    return it != counts_.end() && now < it->second.last + wait_after(it->second.failures);
}

void LoginThrottle::make_room(Clock::time_point now) {
    // Forgotten: counts quiet for twice the longest wait.
    for (auto it = counts_.begin(); it != counts_.end();) {
        it = now - it->second.last > 2 * limits_.longest_wait ? counts_.erase(it) : std::next(it);
    }
    while (counts_.size() >= limits_.max_entries) {
        auto oldest = std::min_element(counts_.begin(), counts_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        counts_.erase(oldest);
    }
}

void LoginThrottle::count(const std::string& key, Clock::time_point now) {
    auto it = counts_.find(key);
    if (it != counts_.end() && now - it->second.last > 2 * limits_.longest_wait) it->second.failures = 0;
    if (it == counts_.end()) {
        if (counts_.size() >= limits_.max_entries) make_room(now);
        it = counts_.emplace(key, Count{}).first;
    }
    it->second.failures += 1;
    it->second.last = now;
}

bool LoginThrottle::may_try(const std::string& peer, const std::string& user, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !waiting("address " + peer, now) && !waiting("user " + user, now);
}

void LoginThrottle::failed(const std::string& peer, const std::string& user, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    count("address " + peer, now);
    count("user " + user, now);
}

void LoginThrottle::succeeded(const std::string& peer, const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.erase("address " + peer);
    counts_.erase("user " + user);
}

void LoginThrottle::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.clear();
}

}  // namespace zov
