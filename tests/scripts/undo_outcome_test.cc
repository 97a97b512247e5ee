// Which errors leave an undo complete, and the text of the others.
#include <gtest/gtest.h>

#include "scripts/undo_outcome.h"

namespace zov {
namespace {

TEST(UndoOutcome, OnlyErrorsOfWorkUndoneAlreadyLeaveTheUndoComplete) {
    struct Case {
        const char* executed;
        const char* answer;
        bool undone;
    } cases[] = {
        {"script stor1 cli del d8", "CLI cmd error: Error 2000: D8 does not exist", true},
        {"script stor cli del d8", "cli cmd error: error 2000: d8 does not exist", true},  // from another node
        {"script stor1 cli del d8", "CLI cmd error: Error 8020: Controller busy, command not executed, try again",
         false},
        {"script stor1 cli del m!s!5", "CLI cmd error: Error 2030: M!S!5 is in use by D7", false},
        {"script stor1 cli del d8", "CLI cmd error: Error 2020: D8 is a member of S!S!7", false},
        {"script stor1 cli del d8", "CLI cmd error: Error 20001: odd", false},
        {"script stor1 cli del d8", "CLI cmd error: ", false},  // the agent gave no answer
        {"script stor1 cli del d8", "command timeout", false},
        {"script stor1 cli unmirror disk10000", "CLI cmd error: Error 3050: DISK10000 is not a member of a mirrorset",
         true},
        {"script stor1 cli unmirror disk10000",
         "CLI cmd error: Error 3030: mirrorset J!S!1 must have exactly one member (MEMBERSHIP = 1) to be unmirrored",
         false},
        {"script stor1 cli reduce disk40000 ", "CLI cmd error: Error 3050: DISK40000 is not a member of a mirrorset",
         true},
        {"script stor1 cli reduce disk40000", "CLI cmd error: Error 3020: cannot reduce the last normal member of "
                                              "mirrorset J!S!4", false},
        {"script stor1 cli set j!s!1 members=1", "CLI cmd error: Error 2000: J!S!1 does not exist", true},
        {"script stor1 cli set m2 members=2", "CLI cmd error: Error 3000: MEMBERSHIP cannot be less than the 3 "
                                              "members present in M2", false},
        {"script stor1 cli set m3 replace=disk10200",
         "CLI cmd error: Error 3010: M3 has no missing member to replace (MEMBERSHIP = 3)", true},
        {"script stor1 cli set m3 replace=disk10200", "CLI cmd error: Error 2020: DISK10200 is in use by M!S!6",
         false},
        {"script stor1 cli set m3 members=3", "CLI cmd error: Error 3010: no member missing", false},
        {"script stor1 cli init disk10200", "CLI cmd error: Error 2020: DISK10200 is a member of M3", true},
        {"script stor1 cli init disk10200", "CLI cmd error: Error 2030: DISK10200 is in use by unit D8", false},
        {"script stor1 cli add unit d8 m!s!6", "CLI cmd error: Error 2000: M!S!6 does not exist", false},
        {"script stor1 waitnormal m!s!4 45 50000", "Error 2000: M!S!4 does not exist", true},
        {"script stor1 waitnormal m!s!4 45 50000", "mirror M!S!4 in unexpected state ONLINE", true},
        {"script stor1 waitnormal m!s!4 45 50000", "waitnormal timeout", false},
        {"script stor1 waitnormal m!s!4 45 50000", "remote host not responding", false},
        {"script srv bomb", "script bombed", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(means_already_undone(c.executed, c.answer), c.undone) << c.executed << " / " << c.answer;
    }
}

TEST(UndoOutcome, TheFailureTextListsTheLinesWithTheirAnswersWithinItsBound) {
    UndoFailures none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.text(), "");

    UndoFailures two;
    two.add("script stor1 cli del d8 ", "CLI cmd error: Error 8020: Controller busy");
    two.add("script stor1 cli del m!s!5", "CLI cmd error: Error 2030: M!S!5 is in use by D8");
    EXPECT_FALSE(two.empty());
    EXPECT_EQ(two.text(),
              "undo incomplete: stor1 cli del d8: CLI cmd error: Error 8020: Controller busy; "
              "stor1 cli del m!s!5: CLI cmd error: Error 2030: M!S!5 is in use by D8");

    UndoFailures many;
    const std::string long_answer(500, 'x');
    for (int i = 0; i < 20; ++i) many.add("script stor1 cli del d" + std::to_string(i), long_answer);
    const std::string text = many.text();
    EXPECT_EQ(text.rfind("undo incomplete: stor1 cli del d0: xxx", 0), 0) << text;
    const std::size_t count_at = text.rfind(" (");
    ASSERT_NE(count_at, std::string::npos) << text;
    EXPECT_LE(count_at, UndoFailures::max_text);
    EXPECT_EQ(text.substr(count_at), " (19 more failed)");
}

}  // namespace
}  // namespace zov
