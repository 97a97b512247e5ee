#include "nodelink/frame_splitter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "nodelink/frame.h"
#include "text/text_utils.h"

namespace zov {

void FrameLineBuffer::commit(std::size_t n) { fill_ += std::min(n, free_size()); }

std::size_t FrameLineBuffer::append(const std::string& bytes) {
    const std::size_t n = std::min(bytes.size(), free_size());
    std::memcpy(free_space(), bytes.data(), n);
    fill_ += n;
    return n;
}

bool FrameLineBuffer::take_line(std::string& line) {
    const char* begin = data_.data();
    const char* end = begin + fill_;
    const char* feed = std::find(begin, end, '\n');
    std::size_t used;  // bytes the line takes out of the buffer
    if (feed != end) {
        std::size_t length = static_cast<std::size_t>(feed - begin);
        used = length + 1;
        if (length > 0 && begin[length - 1] == '\r') --length;
        line.assign(begin, length);
    } else if (fill_ == capacity) {
        line.assign(begin, fill_);
        used = fill_;
    } else {
        return false;
    }
    std::memmove(data_.data(), begin + used, fill_ - used);
    fill_ -= used;
    return true;
}

bool is_valid_frame(const std::string& piece) {
    // The same test as validate(), without its log line and pause.
    int cursor = 0;
    std::string code;
    next_word(1, piece, cursor, code);
    std::string body;
    rest_of_line(piece, cursor, body);
    return !code.empty() && code == frame_code(body) && code + " " + body == piece;
}

namespace {

// The ends a frame starting inside `chunk` can have, and a quick test of the
// code of each candidate piece before the full one.
class ChunkSplitter {
public:
    explicit ChunkSplitter(const std::string& chunk)
        : chunk_(chunk), n_(chunk.size()), sums_(n_ + 1, 0), next_feed_(n_ + 1, n_), failed_(n_ + 1, false) {
        for (std::size_t i = 0; i < n_; ++i) {
            const unsigned char c = static_cast<unsigned char>(chunk[i]);
            sums_[i + 1] = sums_[i] + (c >= frame_code_low && c <= frame_code_high ? c : 0);
        }
        for (std::size_t i = n_; i-- > 0;) next_feed_[i] = chunk[i] == '\n' ? i : next_feed_[i + 1];
        // The server sends its own "ping" and "shutdown" without a line feed.
        for (const char* word : {" ping", " shutdown"}) {
            const std::size_t length = std::strlen(word);
            for (std::size_t at = chunk.find(word); at != std::string::npos; at = chunk.find(word, at + 1)) {
                word_ends_.push_back({at, at + length});
            }
        }
        std::sort(word_ends_.begin(), word_ends_.end());
    }

    bool split(std::vector<std::string>& frames) {
        // Depth-first over frame boundaries, without recursion: every offset
        // is given up at most once, so a hostile chunk costs little.
        struct Step {
            std::size_t start;
            std::vector<std::size_t> ends;
            std::size_t next = 0;
        };
        std::vector<Step> path;
        path.push_back({0, candidate_ends(0)});
        while (!path.empty()) {
            Step& step = path.back();
            if (step.start == n_) break;
            if (step.next == step.ends.size()) {
                failed_[step.start] = true;
                path.pop_back();
                continue;
            }
            const std::size_t end = step.ends[step.next++];
            if (failed_[end] || !frame_between(step.start, end)) continue;
            path.push_back({end, end == n_ ? std::vector<std::size_t>{} : candidate_ends(end)});
        }
        if (path.empty()) return false;
        for (std::size_t k = 0; k + 1 < path.size(); ++k) {
            frames.push_back(chunk_.substr(path[k].start, path[k + 1].start - path[k].start));
        }
        return true;
    }

private:
    std::vector<std::size_t> candidate_ends(std::size_t start) const {
        std::vector<std::size_t> ends;
        const std::size_t feed = next_feed_[start];
        if (feed < n_) ends.push_back(feed + 1);
        for (const auto& [at, end] : word_ends_) {
            if (at >= start && end <= feed) ends.push_back(end);
        }
        if (feed == n_) ends.push_back(n_);
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        return ends;
    }

    bool frame_between(std::size_t start, std::size_t end) const {
        const std::size_t blank = chunk_.find(' ', start);
        if (blank == std::string::npos || blank >= end || blank == start || blank - start > 6) return false;
        // The body's code from the running sums first; the full test only
        // for a piece whose code already matches.
        const std::uint32_t sum = static_cast<std::uint32_t>(sums_[end] - sums_[blank + 1]);
        const std::string code = std::to_string(static_cast<std::int32_t>(sum * frame_multiplier));
        const std::string wanted = code.size() > 6 ? code.substr(code.size() - 6) : code;
        if (chunk_.compare(start, blank - start, wanted) != 0) return false;
        return is_valid_frame(chunk_.substr(start, end - start));
    }

    const std::string& chunk_;
    std::size_t n_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::size_t> next_feed_;
    std::vector<std::pair<std::size_t, std::size_t>> word_ends_;
    std::vector<bool> failed_;
};

}  // namespace

std::vector<std::string> split_client_chunk(const std::string& chunk) {
    if (is_valid_frame(chunk)) return {chunk};
    std::vector<std::string> frames;
    if (chunk.empty()) return frames;
    ChunkSplitter splitter(chunk);
    if (!splitter.split(frames)) frames.clear();
    return frames;
}

}  // namespace zov
