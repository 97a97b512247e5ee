#include "platform/shown_command.h"

#include <cctype>

namespace zov::platform {

namespace {

// The words of a shell line, each with its start and length; a word in
// quotes runs to the matching quote.
struct Word {
    std::size_t start, length;
};

bool next_shell_word(const std::string& text, std::size_t& at, Word& word) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    if (at >= text.size()) return false;
    const std::size_t start = at;
    char quote = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            break;
        }
        ++at;
    }
    word = {start, at - start};
    return true;
}

std::string lower(std::string word) {
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

bool ends_with(const std::string& word, const std::string& tail) {
    return word.size() >= tail.size() && word.compare(word.size() - tail.size(), tail.size(), tail) == 0;
}

// The program word of a quiex command: "quiex" at the end of a path, also
// in quotes ("/opt/my tools/quiex") or with ".exe" behind it.
bool ends_with_quiex(std::string word) {
    word = lower(word);
    while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.pop_back();
    if (ends_with(word, ".exe")) word.resize(word.size() - 4);
    return ends_with(word, "quiex");
}

// The text inside the first quotes of `word` (a whole command given to
// another program, as in sh -c "quiex ..."): its start and length.
bool quoted_part(const std::string& word, std::size_t& start, std::size_t& length) {
    const std::size_t open = word.find_first_of("\"'");
    if (open == std::string::npos) return false;
    const std::size_t close = word.find(word[open], open + 1);
    start = open + 1;
    length = (close == std::string::npos ? word.size() : close) - start;
    return length > 0;
}

bool is_login_command(std::string word) {
    word = lower(word);
    return word == "suspend70" || word == "resume70" || word == "suspend2000" || word == "restore2000";
}

}  // namespace

std::string without_quiex_password(const std::string& text) {
    std::string masked;
    std::size_t copied = 0, at = 0;
    Word word{};
    // Every quiex command in the text: quiex, command, user, password.
    while (next_shell_word(text, at, word)) {
        const std::string whole = text.substr(word.start, word.length);
        if (!ends_with_quiex(whole)) {
            std::size_t start = 0, length = 0;
            if (!quoted_part(whole, start, length)) continue;
            const std::string inner = whole.substr(start, length);
            const std::string shown = without_quiex_password(inner);
            if (shown == inner) continue;
            masked += text.substr(copied, word.start + start - copied) + shown;
            copied = word.start + start + length;
            continue;
        }
        std::size_t look = at;
        Word command{}, user{}, password{};
        if (!next_shell_word(text, look, command) || !is_login_command(text.substr(command.start, command.length)))
            continue;
        if (!next_shell_word(text, look, user) || !next_shell_word(text, look, password)) continue;
        const std::string shown = lower(text.substr(password.start, password.length));
        if (shown == "trusted" || shown == "-") continue;
        masked += text.substr(copied, password.start - copied) + "********";
        copied = password.start + password.length;
        at = look;
    }
    return masked + text.substr(copied);
}

}  // namespace zov::platform
