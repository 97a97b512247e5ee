#include "console/console_text.h"

#include <cctype>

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

std::string form_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}


}  // namespace zov
