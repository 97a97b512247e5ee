#include "text/text_utils.h"

#include <algorithm>
#include <cctype>

#include "platform/clock.h"

namespace zov {

void to_lower(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

void to_upper(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

void replace_all(std::string& text, const std::string& find, const std::string& replacement,
                 std::size_t count) {
    if (replacement.find(find) != std::string::npos) return;
    // A count shorter than the pattern would leave the occurrence in place and
    // never end; every caller passes the pattern's length anyway.
    count = std::max(count, find.size());
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find)) {
        text.replace(at, count, replacement);
    }
}

namespace {

// Position of the first non-blank byte at or after `from`, or -1.
int skip_blanks(const std::string& text, int from) {
    if (from < 0) return -1;
    std::size_t at = text.find_first_not_of(' ', static_cast<std::size_t>(from));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

}  // namespace

void next_word(int n, const std::string& line, int& cursor, std::string& word) {
    const std::string padded = line + " ";
    for (int step = 0; step < n; ++step) {
        cursor = skip_blanks(padded, cursor);
        int end = -1;
        if (cursor >= 0) {
            end = static_cast<int>(padded.find_first_of(" \n", static_cast<std::size_t>(cursor)));
        }
        if (cursor >= 0 && end - cursor > 0) {
            word = padded.substr(static_cast<std::size_t>(cursor),
                                 static_cast<std::size_t>(end - cursor));
        } else {
            end = -1;
        }
        cursor = end;
        if (cursor == -1) word.clear();
    }
}

void rest_of_line(const std::string& line, int& cursor, std::string& rest) {
    rest.clear();
    cursor = skip_blanks(line, cursor);
    if (cursor >= 0) {
        rest = line.substr(static_cast<std::size_t>(cursor));
        cursor = static_cast<int>(line.size());
    }
}

bool contains_but_not(const std::string& text, const std::string& wanted,
                      const std::string& unwanted) {
    return text.find(wanted) != std::string::npos && text.find(unwanted) == std::string::npos;
}

std::string ordered_concat(const std::string& a, const std::string& b) {
    return b < a ? b + a : a + b;
}

std::string nth_word(const std::string& text, int n) {
    const std::string line = text + " ";
    int cursor = 0;
    std::string word;
    next_word(n, line, cursor, word);
    return word;
}

std::string word_before(std::string text, const std::string& key) {
    replace_all(text, "\n", " ", 1);
    std::string previous;
    std::string word;
    int cursor = 0;
    for (next_word(1, text, cursor, word); cursor != -1; next_word(1, text, cursor, word)) {
        if (word == key) return previous;
        previous = word;
    }
    return "";
}

std::string word_after(std::string text, const std::string& key) {
    replace_all(text, "\n", " ", 1);
    std::string word;
    int cursor = 0;
    for (next_word(1, text, cursor, word); cursor != -1; next_word(1, text, cursor, word)) {
        if (word == key) {
            next_word(1, text, cursor, word);
            return word;
        }
    }
    return "";
}

int count_words(const std::string& text) {
    int count = 0;
    std::string word;
    int cursor = 0;
    for (next_word(1, text, cursor, word); cursor != -1; next_word(1, text, cursor, word)) {
        ++count;
    }
    return count;
}

void url_decode(std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    replace_all(text, "+", " ", 1);
    for (int code = 0x21; code <= 0x7E; ++code) {
        bool punctuation = code <= 0x2F || (code >= 0x3A && code <= 0x40) ||
                           (code >= 0x5B && code <= 0x60) || code >= 0x7B;
        if (!punctuation) continue;
        const std::string escape = {'%', hex[code >> 4], hex[code & 0xF]};
        replace_all(text, escape, std::string(1, static_cast<char>(code)), escape.size());
    }
}

namespace {

std::string percent_encoded(const std::string& text, bool blank_as_plus) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else if (c == ' ' && blank_as_plus) {
            encoded += '+';
        } else {
            encoded += {'%', hex[c >> 4], hex[c & 0xF]};
        }
    }
    return encoded;
}

}  // namespace

std::string url_encode(const std::string& text) { return percent_encoded(text, false); }

std::string form_encode(const std::string& text) { return percent_encoded(text, true); }

void trim_trailing_blanks(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

void normalize_blanks(std::string& text) {
    std::string rebuilt;
    std::string word;
    int cursor = 0;
    for (next_word(1, text, cursor, word); cursor != -1; next_word(1, text, cursor, word)) {
        rebuilt += word + " ";
    }
    text = rebuilt;
}

std::string words_not_in(const std::string& text, const std::string& list) {
    const std::string listed = " " + list + " ";
    std::string missing;
    std::string word;
    int cursor = 0;
    do {
        next_word(1, text, cursor, word);
        const std::string enclosed = " " + word + " ";
        if (listed.find(enclosed) == std::string::npos) missing += enclosed + " ";
    } while (cursor != -1);
    return missing;
}

bool matches_words(const std::string& text, const std::string& w1, const std::string& w2,
                   const std::string& w3, const std::string& w4) {
    auto fits = [](const std::string& pattern, const std::string& word) {
        return pattern == "dontcare" || pattern == word;
    };
    std::string word;
    int cursor = 0;
    for (next_word(1, text, cursor, word); cursor != -1; next_word(1, text, cursor, word)) {
        if (!fits(w1, word)) continue;
        int ahead = cursor;
        std::string a, b, c;
        next_word(1, text, ahead, a);
        next_word(1, text, ahead, b);
        next_word(1, text, ahead, c);
        if (fits(w2, a) && fits(w3, b) && fits(w4, c)) return true;
    }
    return false;
}

void sleep_seconds(int n) { platform::clock().sleep_seconds(n); }

std::string hex_text(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool bytes_of_hex(const std::string& text, std::string& bytes) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

}  // namespace zov
