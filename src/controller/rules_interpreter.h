// The parsing rules: a small language, kept in the installed file
// "shoThisRules.txt" (one section per CLI command, with lines chosen by the
// controller's firmware family), that picks words out of a controller answer
// as name/value pairs. The interpreter moves a character cursor over the
// answer; a caller can resume a rule list where an earlier run stopped.
#pragma once

#include <string>
#include <vector>

namespace zov {

struct RulePair {
    std::string name;
    std::string value;
};
using RulePairs = std::vector<RulePair>;
using RuleList = std::vector<std::string>;

// Drops leading carriage returns, line feeds and tabs, then cuts the text at
// the first one that remains. Blanks stay.
std::string trim_line(std::string text);

// The next word of `line` from `position` (blanks: space, line feed, tab,
// carriage return), `position` moving behind it. A word holding a double
// quote is instead the text after its first character up to the next quote,
// so "a b" written in quotes is one word.
std::string get_word(const std::string& line, std::size_t& position);

// Loads into `rules` the section of `command` from the rules file at `path`:
// the first section whose header line begins with `command`, up to "end",
// taking the "if"/"else if" branches whose value equals `firmware_selector`.
// 0 when the file was read (a missing section leaves `rules` empty), 1 when
// it could not be opened in 10 attempts a second apart.
int load_rule_section(const std::string& path, const std::string& command,
                      const std::string& firmware_selector, RuleList& rules);

// Runs `rules` from index `counter` over `text`, appending to `pairs` and
// moving `cursor` (-1: a search failed); `find_result` is set by every
// "find". Stops at "stop", "repeat", "blank?", "EndSearch" or the end of the
// list with true, leaving `counter` behind the line that stopped it. False
// after a fault (a malformed rule); the caller then reports "XCLI".
bool run_rules(const std::string& text, const RuleList& rules, int& counter, RulePairs& pairs,
               int& cursor, int& find_result);

// Appends the body of every "repeat" block of `rules` (up to "repeat end"),
// each followed by "stop".
void split_row_rules(const RuleList& rules, RuleList& row_rules);

}  // namespace zov
