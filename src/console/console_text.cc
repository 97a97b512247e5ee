#include "console/console_text.h"

#include "text/text_utils.h"

namespace zov {

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    int cursor = 0;
    std::string word;
    for (next_word(1, text, cursor, word); cursor != -1; next_word(1, text, cursor, word)) words.push_back(word);
    return words;
}

std::string word_of(const std::string& text, std::size_t n) {
    const std::vector<std::string> words = words_of(text);
    return n >= 1 && n <= words.size() ? words[n - 1] : "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

}  // namespace zov
