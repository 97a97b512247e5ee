#include "platform/request_head.h"

#include <algorithm>
#include <cctype>

namespace zov::platform {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

RequestHead refusal(int status, std::string reason, std::size_t head_bytes = 0) {
    RequestHead head;
    head.state = RequestHead::refused;
    head.status = status;
    head.reason = std::move(reason);
    head.head_bytes = head_bytes;
    return head;
}

std::size_t line_count(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

RequestHead judge_request_head(std::string_view received, const HeadLimits& limits) {
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > limits.max_head_bytes) {
        const std::string_view seen = received.substr(0, std::min(received.size(), limits.max_head_bytes));
        if (received.size() >= limits.max_head_bytes) {
            return refusal(431, "request head over " + std::to_string(limits.max_head_bytes) + " bytes");
        }
        if (line_count(seen) > limits.max_header_lines + 1) {
            return refusal(431, "over " + std::to_string(limits.max_header_lines) + " header lines");
        }
        return {};
    }
    const std::size_t head_bytes = end + 4;
    const std::string_view head = received.substr(0, end + 2);
    if (line_count(head) > limits.max_header_lines + 1) {
        return refusal(431, "over " + std::to_string(limits.max_header_lines) + " header lines", head_bytes);
    }
    const std::size_t first_line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, first_line_end);
    const std::string method(request_line.substr(0, request_line.find(' ')));

    RequestHead judged;
    judged.head_bytes = head_bytes;
    bool has_length = false;
    std::size_t at = first_line_end + 2;
    while (at < head.size()) {
        const std::size_t line_end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, line_end - at);
        at = line_end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            if (value.empty() || value.size() > 12 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return refusal(400, "unreadable Content-Length", head_bytes);
            }
            const std::size_t length = std::stoull(std::string(value));
            if (has_length && length != judged.body_bytes) return refusal(400, "two Content-Length values", head_bytes);
            has_length = true;
            judged.body_bytes = length;
        } else if (name == "transfer-encoding") {
            return refusal(411, "Transfer-Encoding on a request", head_bytes);
        } else if (name == "content-encoding" && lower(value) != "identity") {
            return refusal(415, "compressed request body", head_bytes);
        } else if (name == "expect" && lower(value) == "100-continue") {
            judged.expects_continue = true;
        }
    }
    if (method == "POST" && !has_length) return refusal(411, "POST without Content-Length", head_bytes);
    if (method != "POST" && judged.body_bytes > 0) return refusal(400, "a body on " + method.substr(0, 16), head_bytes);
    if (judged.body_bytes > limits.max_body_bytes) {
        return refusal(413, "body of " + std::to_string(judged.body_bytes) + " bytes", head_bytes);
    }
    judged.state = received.size() >= head_bytes + judged.body_bytes ? RequestHead::complete : RequestHead::incomplete;
    return judged;
}

}  // namespace zov::platform
