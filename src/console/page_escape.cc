#include "console/page_escape.h"

#include <cstdio>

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

bool encode_page_variable(const std::string& encoding, const std::string& name, std::string& text) {
    if (encoding.empty() || encoding == "html") {
        text = html_escape(text);
    } else if (encoding == "js") {
        text = js_string_escape(text);
    } else if (encoding == "lines") {
        text = js_array_lines(text);
    } else if (encoding != "raw" || name != "monitor_refresh_meta") {
        return false;
    }
    return true;
}

}  // namespace zov
