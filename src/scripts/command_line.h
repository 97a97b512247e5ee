// The words of one command line ("origin target command arguments..."), as
// every command handler reads them.
#pragma once

#include <string>

#include "text/text_utils.h"

namespace zov {

// word(n) is the n-th word of the line, counted from the origin as 1 (so the
// first argument is word 4); rest_after(n) is everything behind word n.
struct CommandLine {
    explicit CommandLine(const std::string& text) : line(text + " ") {
        next_word(1, line, cursor, origin);
        next_word(1, line, cursor, target);
        next_word(1, line, cursor, command);
        after_command = cursor;
    }
    std::string word(int n) const {  // n >= 4
        int at = after_command;
        std::string result;
        next_word(n - 3, line, at, result);
        return result;
    }
    std::string rest_after(int n) const {  // everything after word n (n >= 3)
        int at = after_command;
        std::string skipped, rest;
        if (n > 3) next_word(n - 3, line, at, skipped);
        rest_of_line(line, at, rest);
        return rest;
    }
    std::string line;
    int cursor = 0;
    int after_command = -1;
    std::string origin, target, command;
};

// `text` ("origin target command arguments...") lower-cased as the system
// matches its words, but for the program lines (spawn, spawnwait,
// spawnthaw) the text after the command word keeps its case: it is a
// program's path and arguments, and "/opt/Backup/run.sh" is not
// "/opt/backup/run.sh".
inline void fold_line(std::string& text) {
    const std::string original = text;
    to_lower(text);
    int cursor = 0;
    std::string word;
    for (int n = 0; n < 3; ++n) next_word(1, text, cursor, word);
    if (cursor < 0 || (word != "spawn" && word != "spawnwait" && word != "spawnthaw")) return;
    text.replace(static_cast<std::size_t>(cursor), std::string::npos, original, static_cast<std::size_t>(cursor));
}

}  // namespace zov
