#include "quiex/sql_text.h"

namespace zov::quiex {

namespace {

std::string doubled(const std::string& text, char quote) {
    std::string result;
    for (char c : text) {
        result += c;
        if (c == quote) result += c;
    }
    return result;
}

}  // namespace

std::string sql_string_literal(const std::string& text) { return "'" + doubled(text, '\'') + "'"; }

std::string sql_bracketed_name(const std::string& name) { return "[" + doubled(name, ']') + "]"; }

std::string connection_value(const std::string& value) {
    const bool plain = value.find_first_of(";{}=") == std::string::npos &&
                       (value.empty() || (value.front() != ' ' && value.back() != ' '));
    return plain ? value : "{" + doubled(value, '}') + "}";
}

}  // namespace zov::quiex
