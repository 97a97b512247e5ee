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

}  // namespace zov
