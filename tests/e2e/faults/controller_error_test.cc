// The controllers refuse one line of a clone job: every controller line of
// the clone of a two-member mirrorset and of a stripeset, each mounted on
// the mount host with the database suspended around the split, refused
// once as busy (8020) and once as in use (2030). Whatever the job got to,
// its undo must give everything back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fault_case.h"

namespace zov::faults {
namespace {

// The controller lines of each clone's script in their order, by what they do.
const std::vector<std::string> mirror_clone_lines{
    "capture_policy", "nopolicy",  "members",  "init_member",    "replace",    "restore_policy", "waitnormal",
    "reduce",         "add_mirror", "init_split", "add_unit",    "show_units", "disable_access", "enable_access"};
const std::vector<std::string> stripe_clone_lines{
    "mirror_1",     "nopolicy_1",   "members_1",  "init_member_1",  "replace_1",     "mirror_2",
    "nopolicy_2",   "members_2",    "init_member_2", "replace_2",   "waitnormal_1",  "waitnormal_2",
    "reduce_1",     "add_mirror_1", "unmirror_1", "reduce_2",       "add_mirror_2",  "unmirror_2",
    "add_stripe",   "init_stripe",  "add_unit",   "show_units",     "disable_access", "enable_access"};

struct ErrorPoint {
    std::string kind;  // "mirror" or "stripe"
    std::size_t line;  // index into the kind's lines
    std::string code;
};

const std::vector<std::string>& lines_of(const std::string& kind) {
    return kind == "mirror" ? mirror_clone_lines : stripe_clone_lines;
}

std::string name_of(const ErrorPoint& p) { return lines_of(p.kind)[p.line] + "_" + p.code; }

void PrintTo(const ErrorPoint& p, std::ostream* out) { *out << p.kind << " " << name_of(p); }

std::vector<ErrorPoint> points(const std::string& kind) {
    std::vector<ErrorPoint> all;
    for (const char* code : {"8020", "2030"}) {
        for (std::size_t i = 0; i < lines_of(kind).size(); ++i) {
            all.push_back(ErrorPoint{kind, i, code});
        }
    }
    return all;
}

std::string point_name(const ::testing::TestParamInfo<ErrorPoint>& info) { return name_of(info.param); }

class ControllerErrorInAClone : public ::testing::TestWithParam<ErrorPoint> {};

TEST_P(ControllerErrorInAClone, TheUndoGivesEverythingBack) {
    const ErrorPoint& p = GetParam();
    const JobSpec spec{p.kind, p.kind == "mirror" ? "D1" : "D2", "clone", "E:", true};
    const std::size_t expected_lines = lines_of(p.kind).size();
    const std::size_t index = p.line;
    run_fault_case(spec, fault_at_line(
                             [=](const std::vector<ControllerLine>& lines) {
                                 EXPECT_EQ(lines.size(), expected_lines) << "the clone's controller lines changed";
                                 return index;
                             },
                             p.code));
}

INSTANTIATE_TEST_SUITE_P(Mirrorset, ControllerErrorInAClone, ::testing::ValuesIn(points("mirror")), point_name);
INSTANTIATE_TEST_SUITE_P(Stripeset, ControllerErrorInAClone, ::testing::ValuesIn(points("stripe")), point_name);

}  // namespace
}  // namespace zov::faults
