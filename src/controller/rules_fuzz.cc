// Fuzzes the rules interpreter with a rule section and an answer text taken
// from the input (split at the first NUL byte): malformed rules must never
// crash or hang the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "controller/rules_interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string rule_text = input.substr(0, split);
    const std::string answer = split == std::string::npos ? "" : input.substr(split + 1);

    zov::RuleList rules;
    std::size_t start = 0;
    while (start <= rule_text.size()) {
        std::size_t end = rule_text.find('\n', start);
        if (end == std::string::npos) end = rule_text.size();
        rules.push_back(zov::trim_line(rule_text.substr(start, end - start)));
        start = end + 1;
    }
    zov::RuleList row_rules;
    zov::split_row_rules(rules, row_rules);
    for (const zov::RuleList* list : {&rules, &row_rules}) {
        zov::RulePairs pairs;
        int counter = 0, cursor = 0, find_result = 0;
        // Resume the list several times, as the parser does.
        for (int run = 0; run < 4; ++run) zov::run_rules(answer, *list, counter, pairs, cursor, find_result);
    }
    return 0;
}
