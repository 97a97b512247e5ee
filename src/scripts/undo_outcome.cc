#include "scripts/undo_outcome.h"

#include <cctype>

#include "text/text_utils.h"

namespace zov {

namespace {

constexpr std::size_t max_failure_length = 120;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The four digits of the controller's "Error NNNN:" in an answer, or "".
std::string error_code(std::string answer) {
    to_lower(answer);
    for (std::size_t at = answer.find("error "); at != std::string::npos; at = answer.find("error ", at + 1)) {
        const std::string code = answer.substr(at + 6, 5);
        const auto digit = [&](std::size_t i) {
            return i < code.size() && std::isdigit(static_cast<unsigned char>(code[i]));
        };
        if (digit(0) && digit(1) && digit(2) && digit(3) && !digit(4)) return code.substr(0, 4);
    }
    return "";
}

// The codes with which the controllers refuse an undo's command whose work
// is done: 2000 the object does not exist, 3050 the disk is no mirrorset's
// member, 2020 (init) the disk is still a member of its mirrorset, 3010
// (replace) the mirrorset has no member missing.
std::string codes_meaning_undone(const std::string& verb, const std::string& setting) {
    if (verb == "del") return " 2000 ";
    if (verb == "unmirror" || verb == "reduce") return " 2000 3050 ";
    if (verb == "init") return " 2000 2020 ";
    if (verb == "set") return setting.rfind("replace=", 0) == 0 ? " 2000 3010 " : " 2000 ";
    return "";
}

}  // namespace

bool means_already_undone(const std::string& executed, const std::string& answer) {
    std::string line = executed;
    to_lower(line);
    const std::string command = nth_word(line, 3);
    const std::string code = error_code(answer);
    std::string lower_answer = answer;
    to_lower(lower_answer);
    // A mirrorset neither copying nor normal has nothing to wait for; the
    // reduce that follows the wait does the work.
    if (command == "waitnormal") return code == "2000" || contains(lower_answer, " in unexpected state ");
    if (command != "cli" || code.empty()) return false;
    return contains(codes_meaning_undone(nth_word(line, 4), nth_word(line, 6)), " " + code + " ");
}

void UndoFailures::add(const std::string& executed, const std::string& answer) {
    std::string line = executed.rfind("script ", 0) == 0 ? executed.substr(7) : executed;
    trim_trailing_blanks(line);
    std::string failure = line + ": " + answer;
    if (failure.size() > max_failure_length) failure = failure.substr(0, max_failure_length - 3) + "...";
    failures_.push_back(failure);
}

std::string UndoFailures::text() const {
    if (failures_.empty()) return "";
    std::string text = "undo incomplete:";
    std::size_t shown = 0;
    for (const std::string& failure : failures_) {
        const std::string separator = shown == 0 ? " " : "; ";
        if (text.size() + separator.size() + failure.size() > max_text) break;
        text += separator + failure;
        ++shown;
    }
    if (shown < failures_.size()) text += " (" + std::to_string(failures_.size() - shown) + " more failed)";
    return text;
}

}  // namespace zov
