#include "controller/rules_interpreter.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "text/text_utils.h"

namespace zov {

namespace {

constexpr const char* blanks = " \n\t\r";
constexpr int piece_size = 85;  // pieces of at most 84 characters

int find_first_of(const std::string& text, const char* set, int from) {
    if (from < 0 || static_cast<std::size_t>(from) >= text.size()) return -1;
    std::size_t at = text.find_first_of(set, static_cast<std::size_t>(from));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int find_first_not_of(const std::string& text, const char* set, int from) {
    if (from < 0 || static_cast<std::size_t>(from) >= text.size()) return -1;
    std::size_t at = text.find_first_not_of(set, static_cast<std::size_t>(from));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

// The blank-delimited word at `position`, without the quote rule.
std::string plain_word(const std::string& line, std::size_t& position) {
    std::size_t start = line.find_first_not_of(blanks, std::min(position, line.size()));
    if (start == std::string::npos) {
        position = line.size();
        return "";
    }
    std::size_t end = line.find_first_of(blanks, start);
    if (end == std::string::npos) end = line.size();
    position = end;
    return line.substr(start, end - start);
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void do_find(const std::string& text, const std::string& word, int& cursor, int& find_result) {
    const bool only_blanks_left = find_first_not_of(text, blanks, cursor) < 0;
    if (cursor >= 0 && !only_blanks_left) {
        std::size_t at = text.find(word, static_cast<std::size_t>(cursor));
        cursor = at == std::string::npos ? -1 : static_cast<int>(at);
        // These words may carry a "NO" prefix that the next assign must see.
        if (cursor > 0 && (word == "WRITEBACK" || word == "PREFERRED_PATH" || word == "RUN")) {
            cursor -= 1;
            if (cursor > 0 && text[static_cast<std::size_t>(cursor)] == 'O') cursor -= 1;
        }
    }
    find_result = cursor;
}

// Negative counts are malformed rules.
bool do_skip(const std::string& text, const std::string& argument, int& cursor) {
    const int count = std::atoi(argument.c_str());
    if (count < 0) return false;
    for (int i = 0; i < count && cursor >= 0; ++i) {
        cursor = find_first_not_of(text, blanks, cursor);
        cursor = find_first_of(text, blanks, cursor);
    }
    return true;
}

void do_assign(const std::string& text, const std::string& name, int& cursor, RulePairs& pairs) {
    if (cursor < 0 || static_cast<std::size_t>(cursor) >= text.size()) {
        pairs.push_back({name, ""});
        return;
    }
    std::size_t position = static_cast<std::size_t>(cursor);
    std::string word = plain_word(text, position);
    cursor = static_cast<int>(position);
    pairs.push_back({name, word});
}

// Lines [first, last) of `rules` followed by "stop".
RuleList sub_list(const RuleList& rules, std::size_t first, std::size_t last) {
    RuleList list(rules.begin() + static_cast<long>(first), rules.begin() + static_cast<long>(last));
    list.push_back("stop");
    return list;
}

// Index of the first line from `from` whose first word starts with `marker`,
// or the size of `rules`.
std::size_t block_end(const RuleList& rules, std::size_t from, const std::string& marker) {
    for (std::size_t i = from; i < rules.size(); ++i) {
        std::size_t position = 0;
        if (starts_with(get_word(rules[i], position), marker)) return i;
    }
    return rules.size();
}

bool run_list(const std::string& text, const RuleList& rules, int& cursor, RulePairs& pairs,
              int& find_result) {
    int counter = 0;
    return run_rules(text, rules, counter, pairs, cursor, find_result);
}

// The lines of a "SearchFor" block run while the finds succeed; the cursor
// comes back to where the block started.
bool run_search_for(const std::string& text, const RuleList& rules, int& counter, RulePairs& pairs,
                    int& cursor, int& find_result) {
    const std::size_t first = static_cast<std::size_t>(counter);
    const std::size_t end = block_end(rules, first, "EndSearch");
    const int saved = cursor;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first && find_result <= 0) break;
        if (!run_list(text, sub_list(rules, i, i + 1), cursor, pairs, find_result)) return false;
    }
    cursor = saved;
    counter = static_cast<int>(std::min(end + 1, rules.size()));
    return true;
}

// "WhileNot WORD", two set-up lines, the body, "EndWhileNot": the body runs on
// a cursor of its own until the cursor passes WORD or stands on "State:".
bool run_while_not(const std::string& text, const RuleList& rules, const std::string& word, int& counter,
                   RulePairs& pairs, int cursor, int& find_result) {
    if (word.empty()) return true;  // the following lines run as ordinary ones
    const std::size_t setup = static_cast<std::size_t>(counter);
    const std::size_t end = block_end(rules, setup, "EndWhileNot");
    counter = static_cast<int>(std::min(end + 1, rules.size()));
    const std::size_t body = std::min(setup + 2, end);

    int block_cursor = cursor;
    int limit = block_cursor;
    do_find(text, word, limit, find_result);
    if (limit == 0) return true;
    find_result = 0;
    if (!run_list(text, sub_list(rules, setup, body), block_cursor, pairs, find_result)) return false;
    if (find_result == 0) return true;

    std::string current;
    while (block_cursor >= 0 && block_cursor <= limit && current != "State:") {
        const int before = block_cursor;
        if (!run_list(text, sub_list(rules, body, end), block_cursor, pairs, find_result)) return false;
        if (block_cursor < 0) break;
        std::size_t position = static_cast<std::size_t>(block_cursor);
        current = plain_word(text, position);
        if (static_cast<int>(position) >= limit) block_cursor = static_cast<int>(position);
        // A body that cannot move the cursor would repeat for ever.
        if (block_cursor <= before) break;
    }
    return true;
}

bool run_rules_unchecked(const std::string& text, const RuleList& rules, int& counter, RulePairs& pairs,
                         int& cursor, int& find_result) {
    while (counter >= 0 && static_cast<std::size_t>(counter) < rules.size()) {
        const std::string& line = rules[static_cast<std::size_t>(counter)];
        std::size_t position = 0;
        const std::string operation = get_word(line, position);
        const std::string argument = get_word(line, position);
        counter += 1;
        if (operation == "find") {
            do_find(text, argument, cursor, find_result);
        } else if (operation == "skip") {
            if (!do_skip(text, argument, cursor)) return false;
        } else if (operation == "assign") {
            do_assign(text, argument, cursor, pairs);
        } else if (operation == "blank?" || operation == "repeat" || operation == "stop" ||
                   operation == "EndSearch") {
            return true;
        } else if (operation == "SearchFor") {
            if (!run_search_for(text, rules, counter, pairs, cursor, find_result)) return false;
        } else if (operation == "WhileNot") {
            if (!run_while_not(text, rules, argument, counter, pairs, cursor, find_result)) return false;
        }
    }
    return true;
}

}  // namespace

std::string trim_line(std::string text) {
    std::size_t start = text.find_first_not_of("\r\n\t");
    if (start == std::string::npos) return "";
    text.erase(0, start);
    std::size_t cut = text.find_first_of("\r\n\t");
    if (cut != std::string::npos) text.erase(cut);
    return text;
}

std::string get_word(const std::string& line, std::size_t& position) {
    const std::size_t start = line.find_first_not_of(blanks, std::min(position, line.size()));
    std::string word = plain_word(line, position);
    if (word.find('"') == std::string::npos) return word;
    const std::size_t from = start + 1;
    const std::size_t quote = line.find('"', from);
    return line.substr(from, quote == std::string::npos ? std::string::npos : quote - from);
}

int load_rule_section(const std::string& path, const std::string& command,
                      const std::string& firmware_selector, RuleList& rules) {
    rules.clear();
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 10 && file == nullptr; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        file = std::fopen(path.c_str(), "r");
    }
    if (file == nullptr) return 1;

    bool in_section = false;
    bool in_chain = false;      // between "if" and "endif"
    bool branch_taken = false;  // the current branch's lines are taken
    bool chain_taken = false;   // some branch of the chain was taken
    char piece[piece_size];
    while (std::fgets(piece, sizeof piece, file) != nullptr) {
        if (static_cast<unsigned char>(piece[0]) == 0xFF) break;
        const std::string line = trim_line(piece);
        if (!in_section) {
            in_section = !command.empty() && starts_with(line, command);
            continue;
        }
        if (line == "end") break;
        if (starts_with(line, "if ")) {
            in_chain = true;
            branch_taken = trim_line(line.substr(3)) == firmware_selector;
            chain_taken = branch_taken;
        } else if (starts_with(line, "else if ")) {
            branch_taken = !chain_taken && trim_line(line.substr(8)) == firmware_selector;
            chain_taken = chain_taken || branch_taken;
        } else if (starts_with(line, "endif")) {
            in_chain = false;
        } else if (!in_chain || branch_taken) {
            rules.push_back(line);
        }
    }
    std::fclose(file);
    return 0;
}

bool run_rules(const std::string& text, const RuleList& rules, int& counter, RulePairs& pairs,
               int& cursor, int& find_result) {
    try {
        return run_rules_unchecked(text, rules, counter, pairs, cursor, find_result);
    } catch (const std::exception&) {
        return false;
    }
}

void split_row_rules(const RuleList& rules, RuleList& row_rules) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        std::size_t position = 0;
        const std::string first = get_word(rules[i], position);
        if (first.empty()) {
            std::printf("getToken command FAILED!\n");
            continue;
        }
        if (first != "repeat") continue;
        std::size_t j = i + 1;
        for (; j < rules.size() && rules[j].find("repeat end") == std::string::npos; ++j) {
            row_rules.push_back(rules[j]);
        }
        row_rules.push_back("stop");
        i = j;
    }
}

}  // namespace zov
