#include "console/page_escape.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zov {

namespace {

bool js_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
           c == '-' || c == '.' || c == ',' || c == ':' || c == '/' || c == '(' || c == ')' || c == '@' ||
           c == '+' || c == '=' || c == '!' || c == '?' || c == '*' || c == '#' || c == '$' || c == '%' ||
           c == '[' || c == ']' || c == '{' || c == '}' || c == '|' || c == '~' || c == '^' || c == ';';
}

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "name[index] = 'value'" (blanks around "=" optional, a ";" allowed at the
// end): true with the parts when the line has that form.
bool split_assignment(const std::string& line, std::string& name, std::string& index, std::string& value) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t name_start = at;
    while (at < line.size() && is_identifier_char(line[at])) ++at;
    if (at == name_start || at >= line.size() || line[at] != '[') return false;
    name = line.substr(name_start, at - name_start);
    const std::size_t index_start = ++at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at == index_start || at >= line.size() || line[at] != ']') return false;
    index = line.substr(index_start, at - index_start);
    ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || line[at] != '=') return false;
    ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || line[at] != '\'') return false;
    std::size_t end = line.size();
    while (end > at && (line[end - 1] == ' ' || line[end - 1] == ';' || line[end - 1] == '\r')) --end;
    if (end <= at + 1 || line[end - 1] != '\'') return false;
    value = line.substr(at + 1, end - at - 2);
    return true;
}

}  // namespace

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string js_string_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (js_safe(byte)) {
            out += c;
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02x", byte);
        out += code;
    }
    return out;
}

std::string js_array_lines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        std::string name, index, value;
        if (split_assignment(line, name, index, value)) {
            out += name + "[" + index + "] = '" + js_string_escape(value) + "';\n";
        } else if (line.find_first_not_of(" \r") != std::string::npos) {
            out += "zov_notes.push('" + js_string_escape(line) + "');\n";
        }
        start = end + 1;
    }
    return out;
}

namespace {

enum PageEncoding { html_encoding, js_encoding, lines_encoding, encodings, unknown_encoding = encodings };

PageEncoding encoding_of(const std::string& encoding) {
    if (encoding.empty() || encoding == "html") return html_encoding;
    if (encoding == "js") return js_encoding;
    if (encoding == "lines") return lines_encoding;
    return unknown_encoding;
}

std::string encoded(PageEncoding encoding, const std::string& text) {
    switch (encoding) {
        case html_encoding: return html_escape(text);
        case js_encoding: return js_string_escape(text);
        default: return js_array_lines(text);
    }
}

// A variable's text and what it encodes to; replaced whole when the text
// changes, never changed in place, so that a request thread may keep one.
struct Encoded {
    std::string text;
    std::string encoded;
};

// The last encoding of each variable in each place, shared by the request
// threads: a page whose variable has the text it had for the page before
// copies the escaped text instead of escaping it again. The text itself
// is compared, so any change of a value is escaped anew for the next page.
class EncodedTexts {
public:
    std::string encode(PageEncoding encoding, const std::string& name, const std::string& text) {
        std::shared_ptr<const Encoded> last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = texts_.find(name);
            if (found != texts_.end()) last = found->second[encoding];
        }
        if (last && last->text == text) return last->encoded;
        escapes_.fetch_add(1, std::memory_order_relaxed);
        auto fresh = std::make_shared<Encoded>(Encoded{text, encoded(encoding, text)});
        std::lock_guard<std::mutex> lock(mutex_);
        texts_[name][encoding] = fresh;
        return fresh->encoded;
    }

    long long escapes() const { return escapes_.load(std::memory_order_relaxed); }

private:
    std::atomic<long long> escapes_{0};
    std::mutex mutex_;
    std::unordered_map<std::string, std::array<std::shared_ptr<const Encoded>, encodings>> texts_;
};

// Short texts cost less to escape than to look up.
constexpr std::size_t kept_from_size = 64;

EncodedTexts& encoded_texts() {
    static EncodedTexts texts;
    return texts;
}

}  // namespace

long long page_texts_escaped() { return encoded_texts().escapes(); }

bool encode_page_variable(const std::string& encoding, const std::string& name, std::string& text) {
    const PageEncoding place = encoding_of(encoding);
    if (place == unknown_encoding) return encoding == "raw" && name == "monitor_refresh_meta";
    text = text.size() < kept_from_size ? encoded(place, text) : encoded_texts().encode(place, name, text);
    return true;
}

}  // namespace zov
