#include "console/log_guard.h"

#include <cstdio>
#include <vector>

namespace zov {

std::string log_safe(const std::string& text, std::size_t limit) {
    std::string out;
    const std::size_t kept = std::min(text.size(), limit);
    for (std::size_t i = 0; i < kept; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (text.size() > kept) out += "...(" + std::to_string(text.size() - kept) + " more bytes)";
    return out;
}

void RefusalLog::refused(const std::string& kind, const std::string& peer, const std::string& line,
                         Clock::time_point now) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string key = kind + " from " + peer;
        if (seen_.find(key) == seen_.end() && seen_.size() >= max_pairs_) {
            take_ended(now, lines);
            if (seen_.size() >= max_pairs_) key = "other refusals from other addresses";
        }
        auto it = seen_.find(key);
        if (it != seen_.end() && now - it->second.since < window_) {
            it->second.unwritten += 1;
        } else {
            if (it != seen_.end() && it->second.unwritten > 0) {
                lines.push_back("console: " + std::to_string(it->second.unwritten) + " more refused (" + key + ")");
            }
            seen_[key] = Seen{now, 0};
            lines.push_back(line);
        }
    }
    for (const std::string& text : lines) write_(text);
}

void RefusalLog::take_ended(Clock::time_point now, std::vector<std::string>& lines) {
    for (auto it = seen_.begin(); it != seen_.end();) {
        const bool done = now - it->second.since >= window_;
        if (done && it->second.unwritten > 0) {
            lines.push_back("console: " + std::to_string(it->second.unwritten) + " more refused (" + it->first + ")");
        }
        it = done ? seen_.erase(it) : std::next(it);
    }
}

void RefusalLog::flush(Clock::time_point now) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        take_ended(now, lines);
    }
    for (const std::string& text : lines) write_(text);
}

}  // namespace zov
