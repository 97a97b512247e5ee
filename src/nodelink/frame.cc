#include "nodelink/frame.h"

#include "core/log.h"
#include "core/run_state.h"
#include "text/text_utils.h"

namespace zov {

std::string frame_code(const std::string& body) {
    std::uint32_t sum = 0;
    for (unsigned char c : body) {
        if (c >= frame_code_low && c <= frame_code_high) sum += c;
    }
    const std::int32_t product = static_cast<std::int32_t>(sum * frame_multiplier);
    const std::string text = std::to_string(product);
    return text.size() > 6 ? text.substr(text.size() - 6) : text;
}

void sign(std::string& text) { text = frame_code(text) + " " + text; }

void validate(std::string& line) {
    int cursor = 0;
    std::string code;
    next_word(1, line, cursor, code);
    std::string body;
    rest_of_line(line, cursor, body);
    if (!code.empty() && code == frame_code(body) && code + " " + body == line) {
        line = body;
        return;
    }
    write_log(log_path, "*** validation failure: " + line);
    line.clear();
    sleep_seconds(30);
}

}  // namespace zov
