// Slows down password guessing: after a few failed logins from one address,
// or for one user name, each further try must wait, twice as long after
// every failure up to a minute. A try that comes too early is refused
// without looking at the password, so a guesser spends none of the slow
// hash. A success clears both counts; a count that has been quiet for a
// while is forgotten, so the right password works again soon after a
// guesser stops. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace zov {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int free_failures = 5;  // failures before the waits start
        std::chrono::milliseconds first_wait{1000};
        std::chrono::milliseconds longest_wait{60000};
        std::size_t max_entries = 4096;  // addresses and names remembered
    };

    LoginThrottle() = default;
    explicit LoginThrottle(Limits limits) : limits_(limits) {}

    // Whether a password for `user` from `peer` may be checked at `now`.
    bool may_try(const std::string& peer, const std::string& user, Clock::time_point now);
    void failed(const std::string& peer, const std::string& user, Clock::time_point now);
    void succeeded(const std::string& peer, const std::string& user);
    void clear();

private:
    struct Count {
        int failures = 0;
        Clock::time_point last;
    };
    std::chrono::milliseconds wait_after(int failures) const;
    bool waiting(const std::string& key, Clock::time_point now) const;  // mutex held
    void count(const std::string& key, Clock::time_point now);         // mutex held
    void make_room(Clock::time_point now);                               // mutex held

    Limits limits_;
    std::mutex mutex_;
    std::map<std::string, Count> counts_;  // "address " + peer, "user " + name
};

}  // namespace zov
