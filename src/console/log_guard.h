// What strangers send reaches the log only in a bounded, printable form,
// and a refusal that repeats is counted rather than written each time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zov {

// `text` fit for one log line: bytes outside printable ASCII become \xNN,
// and past `limit` bytes of it only the count of the rest is kept.
std::string log_safe(const std::string& text, std::size_t limit = 120);

// The first refusal of a kind from an address is written whole; the same
// kind from the same address within the next `window` is only counted, and
// the count is written with the next one after the window. A bounded number
// of address and kind pairs is tracked; beyond it, the others share one
// count. Any thread.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    explicit RefusalLog(std::function<void(const std::string&)> write,
                        std::chrono::milliseconds window = std::chrono::seconds(60), std::size_t max_pairs = 256)
        : write_(std::move(write)), window_(window), max_pairs_(max_pairs) {}

    // `line` is the whole text to log (already made safe); `kind` and
    // `peer` name what repeats.
    void refused(const std::string& kind, const std::string& peer, const std::string& line,
                 Clock::time_point now = Clock::now());
    // Writes the counts of the windows that have ended by `now` (a timer
    // calls it, so that the count of a flood that stopped is written too).
    void flush(Clock::time_point now = Clock::now());

private:
    struct Seen {
        Clock::time_point since;
        long unwritten = 0;
    };
    void take_ended(Clock::time_point now, std::vector<std::string>& lines);  // mutex held

    std::function<void(const std::string&)> write_;
    std::chrono::milliseconds window_;
    std::size_t max_pairs_;
    std::mutex mutex_;
    std::map<std::string, Seen> seen_;
};

}  // namespace zov
