// The array carries out a command that creates or grows something, but its
// answer never comes back (the agent's session dies first). The service
// asks again: the job goes on only when the work is whole, and its undo
// takes away whatever the command made.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fault_case.h"

namespace zov::faults {
namespace {

struct LostAnswer {
    std::string name;
    std::string units;
    std::string method;
    // The first controller command of the script that starts with this, or
    // whose setting (its third word) does.
    std::string command;
};

void PrintTo(const LostAnswer& c, std::ostream* out) { *out << c.name; }

const LostAnswer lost_answers[] = {
    {"add_unit", "D1", "clone", "add unit"},
    {"add_snap", "D1", "snap", "add snap"},
    {"add_mirror", "D1", "clone", "add mirror"},
    {"add_stripe", "D2", "clone", "add stripe"},
    {"mirror", "D2", "clone", "mirror "},
    {"members", "D1", "clone", "members="},
    {"enable_access", "D1", "clone", "enable_access="},
    {"replace", "D1", "clone", "replace="},
};

bool chosen(const ControllerLine& line, const std::string& start) {
    std::istringstream words(line.command);
    std::string verb, object, setting;
    words >> verb >> object >> setting;
    return line.command.rfind(start, 0) == 0 || setting.rfind(start, 0) == 0;
}

class LostAnswerOfACreatingCommand : public ::testing::TestWithParam<LostAnswer> {};

TEST_P(LostAnswerOfACreatingCommand, TheUndoTakesTheWorkAway) {
    const LostAnswer& c = GetParam();
    const JobSpec spec{c.name, c.units, c.method, "E:", true};
    const std::string start = c.command;
    run_fault_case(spec, fault_at_line(
        [start](const std::vector<ControllerLine>& lines) {
            std::size_t i = 0;
            while (i < lines.size() && !chosen(lines[i], start)) ++i;
            return i;
        },
        "lost"));
}

INSTANTIATE_TEST_SUITE_P(EachCommand, LostAnswerOfACreatingCommand, ::testing::ValuesIn(lost_answers),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zov::faults
