// The service's bound on a freeze: a holder (here a stand-in process with a
// record of its own) is ended when its freeze outlives freeze_limit or the
// link to the server has been down for lost_node_grace, and its record then
// says the freeze was lost and why; a young freeze on a linked node, a held
// record and a record whose holder is gone are left alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "nodelink/link_state.h"
#include "quiex/freeze_record.h"
#include "scripts/freeze_watch.h"
#include "support/test_support.h"

namespace zov {
namespace {

using namespace std::chrono_literals;
using quiex::FreezeRecord;

// A child that waits to be killed, recorded as the holder of a freeze made `age` ago.
class StandInHolder {
public:
    StandInHolder(const std::string& dir, std::chrono::milliseconds age, FreezeRecord::State state) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
        record_.state = state;
        record_.holder = pid_;
        record_.holder_start = quiex::process_start(pid_);
        record_.made_ms = quiex::wall_clock_ms() - age.count();
        record_.what = "data source Sales";
        quiex::write_freeze_record(dir, record_);
    }
    ~StandInHolder() {
        ::kill(pid_, SIGKILL);
        reap();
    }
    // True when the child was killed (it is reaped here).
    bool ended() {
        reap();
        return killed_;
    }

private:
    void reap() {
        int status = 0;
        if (!reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            killed_ = WIFSIGNALED(status);
        }
    }
    pid_t pid_ = 0;
    FreezeRecord record_;
    bool reaped_ = false;
    bool killed_ = false;
};

TEST(FreezeWatch, EndsAHolderPastItsBoundsAndRecordsWhy) {
    struct Case {
        const char* name;
        std::chrono::milliseconds age;
        FreezeRecord::State state;
        std::chrono::milliseconds link_down_for;
        const char* reason;  // nullptr: left alone
    } cases[] = {
        {"young, linked", 1s, FreezeRecord::State::frozen, 0ms, nullptr},
        {"past freeze_limit", 11s, FreezeRecord::State::frozen, 0ms, "frozen longer than freeze_limit (10 s)"},
        {"link down past the grace", 1s, FreezeRecord::State::frozen, 6s,
         "the link to the server was down for lost_node_grace (5 s)"},
        {"link down, within the grace", 1s, FreezeRecord::State::frozen, 4s, nullptr},
        {"held already", 11s, FreezeRecord::State::held, 0ms, nullptr},
    };
    freeze_limit = 10;
    lost_node_grace = 5;
    const char* scale = std::getenv("ZOV_TIME_SCALE");
    const std::string kept_scale = scale == nullptr ? "" : scale;
    ::setenv("ZOV_TIME_SCALE", "1", 1);
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string bin = dir.path() + "/";
        StandInHolder holder(bin, c.age, c.state);
        std::vector<std::string> logged;
        const FreezeWatchNode node{bin, nullptr, [&](const std::string& text) { logged.push_back(text); }};
        const std::string text = check_freeze_bounds(node, c.link_down_for);
        const auto record = quiex::read_freeze_record(bin);
        ASSERT_TRUE(record) << c.name;
        if (c.reason == nullptr) {
            EXPECT_EQ(text, "") << c.name;
            EXPECT_EQ(record->state, c.state) << c.name;
            EXPECT_FALSE(holder.ended()) << c.name;
            continue;
        }
        EXPECT_TRUE(test::eventually([&] { return holder.ended(); })) << c.name;
        EXPECT_EQ(record->state, FreezeRecord::State::lost) << c.name;
        EXPECT_NE(record->reason.find(c.reason), std::string::npos) << c.name << ": " << record->reason;
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_NE(logged[0].find("holding data source Sales: "), std::string::npos) << logged[0];
        EXPECT_EQ(logged[0], text);
    }
    freeze_limit = default_freeze_limit;
    lost_node_grace = default_lost_node_grace;
    if (kept_scale.empty()) {
        ::unsetenv("ZOV_TIME_SCALE");
    } else {
        ::setenv("ZOV_TIME_SCALE", kept_scale.c_str(), 1);
    }
}

}  // namespace
}  // namespace zov
