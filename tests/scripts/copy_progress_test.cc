// The copy's progress from the controller's percentages: its rate, the time
// left, and a new copy when the percentage falls.
#include <gtest/gtest.h>

#include "scripts/copy_progress.h"

namespace zov {
namespace {

using std::chrono::seconds;

TEST(CopyProgress, RateAndTimeLeftFromTheLooksOfOneCopy) {
    struct Look {
        int second;
        int percent;
    };
    struct Case {
        std::vector<Look> looks;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{{0, 10}}, "10% copied"},                                             // one look: no rate yet
        {{{0, 10}, {45, 10}}, "10% copied"},                                   // no progress: no estimate
        {{{0, 10}, {60, 20}}, "20% copied, 10.0% a minute, about 8 min left"},
        {{{0, 0}, {45, 1}, {90, 2}}, "2% copied, 1.3% a minute, about 1 h 14 min left"},
        {{{0, 90}, {30, 99}}, "99% copied, 18.0% a minute, less than a minute left"},
        // The next unit's member: its own copy from its first look.
        {{{0, 50}, {60, 90}, {120, 5}, {180, 15}}, "15% copied, 10.0% a minute, about 9 min left"},
    };
    for (const Case& c : cases) {
        CopyProgress progress;
        const auto start = CopyProgress::Clock::time_point();
        for (const Look& look : c.looks) progress.look(look.percent, start + seconds(look.second));
        EXPECT_EQ(progress.text(), c.text) << c.looks.size();
    }
    CopyProgress progress;
    progress.look(50, CopyProgress::Clock::time_point());
    progress.reset();
    EXPECT_EQ(progress.text(), "");
}

}  // namespace
}  // namespace zov
