// What the interpreter leaves in the run history: a run of a job and of its
// undo with who started them, each line that sent a command with its
// answer, a failure's text, and a run that a stop cut short.
#include <gtest/gtest.h>

#include "core/run_state.h"
#include "history/run_history.h"
#include "interpreter_fixture.h"

namespace zov {
namespace {

class RunsInHistory : public test::ScriptServer {
protected:
    void SetUp() override {
        ScriptServer::SetUp();
        ASSERT_EQ(run_history().open(jobs("history.db")), "");
    }
    void TearDown() override {
        run_history().close();
        ScriptServer::TearDown();
    }
};

TEST_F(RunsInHistory, EachRunWithItsLinesWhoStartedItAndHowItEnded) {
    JobDefinition job = job_of(1);
    job.mount_units = "D7";
    write_job("stor1_a", job,
              "srv undo srv # agent_host srv Script undo_stor1_a\n"
              "srv undo srv delay 1\n"
              "srv delay 0\n"
              "stor9 cli errorok del d5\n");
    set_next_run_starter("request file");
    EXPECT_NE(run("stor1_a"), "");  // stor9 is no node it knows
    write_job("stor1_b", job,
              "srv undo srv # agent_host srv Script undo_stor1_b\n"
              "srv undo srv delay 1\n"
              "srv delay 0\n");
    EXPECT_EQ(run("stor1_b"), "");
    write_job("undo_stor1_b", job_of(1), test::read_file(jobs("undo_stor1_b.zov")));
    EXPECT_EQ(run("undo_stor1_b"), "");

    const std::vector<RunRecord> a = run_history().runs("stor1_a", 10);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].started_by, "request file");
    EXPECT_EQ(a[0].result, "failure");
    EXPECT_NE(a[0].text.find("client not online"), std::string::npos) << a[0].text;
    EXPECT_EQ(a[0].replicas, "");
    const std::vector<LineRecord> lines = run_history().lines(a[0].id);
    ASSERT_EQ(lines.size(), 2u);  // the "undo" records send nothing
    EXPECT_EQ(lines[0].number, 3);
    EXPECT_EQ(lines[0].line, "srv delay 0");
    EXPECT_EQ(lines[0].answer, "");
    EXPECT_EQ(lines[1].line, "stor9 cli errorok del d5");
    EXPECT_NE(lines[1].answer.find("client not online"), std::string::npos) << lines[1].answer;

    const std::vector<RunRecord> b = run_history().runs("stor1_b", 10);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].job, "undo_stor1_b");
    EXPECT_EQ(b[0].result, "complete");
    EXPECT_EQ(b[0].replicas, "");  // an undo makes none
    EXPECT_EQ(b[0].started_by, "console");
    EXPECT_EQ(b[1].result, "complete");
    EXPECT_EQ(b[1].replicas, "D7");
    ASSERT_EQ(run_history().lines(b[0].id).size(), 1u);
    EXPECT_EQ(run_history().lines(b[0].id)[0].line, "srv delay 1");
}

TEST_F(RunsInHistory, ARunThatCannotStartOrThatAStopCutShortSaysSo) {
    EXPECT_NE(run("stor1_none"), "");
    const std::vector<RunRecord> none = run_history().runs("stor1_none", 10);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].result, "failure");
    EXPECT_NE(none[0].text.find("cannot open script file"), std::string::npos) << none[0].text;

    struct StoppingClock : platform::Clock {
        void sleep_seconds(int seconds) override {
            if (seconds == 5) stop_requested = true;
        }
    } stopping;
    platform::set_clock(&stopping);
    write_job("stor1_c", job_of(1), "srv undo srv # agent_host srv Script undo_stor1_c\nsrv delay 5\nsrv delay 6\n");
    EXPECT_EQ(run("stor1_c"), "service stopping");
    stop_requested = false;
    platform::set_clock(&clock);
    const std::vector<RunRecord> c = run_history().runs("stor1_c", 10);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].result, "cut short");
    EXPECT_EQ(c[0].text, "a stop of the service at line 2 (srv delay 5)");
    EXPECT_EQ(run_history().lines(c[0].id).size(), 1u);
}

}  // namespace
}  // namespace zov
