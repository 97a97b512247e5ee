// The run history's database: what a run leaves in it, read back after the
// database was closed and opened again, found by job, newest first.
#include <gtest/gtest.h>

#include <filesystem>

#include "history/run_history.h"
#include "support/test_support.h"

namespace zov {
namespace {

TEST(RunHistory, KeepsEachRunWithItsLinesAcrossAReopening) {
    test::TempDir dir;
    const std::string path = dir / "history.db";
    {
        RunHistory history;
        ASSERT_EQ(history.open(path), "");
        const std::int64_t job = history.begin_run("stor1_orders", "request file");
        history.record_line(job, {2, "srv cli add unit d7 c7", "t1", "t2", ""});
        history.record_line(job, {3, "mh mount e: 9", "t2", "t3", "tolerated: Error 8020"});
        history.end_run(job, "complete", "", "D7");
        const std::int64_t undo = history.begin_run("undo_stor1_orders", "console user ann");
        history.end_run(undo, "failure", "undo incomplete: srv cli del d7: Error 2030", "");
        // Names are data, never SQL.
        const std::int64_t odd = history.begin_run("x'); DROP TABLE runs; --", "console");
        history.begin_run("stor1_left", "console");  // its process ended while it ran
        EXPECT_GT(odd, undo);
        EXPECT_EQ(history.cut_short_unfinished("an end of the service"), 2);
    }
    RunHistory history;
    ASSERT_EQ(history.open(path), "");
    const std::vector<RunRecord> orders = history.runs("STOR1_ORDERS", 10);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].job, "undo_stor1_orders");
    EXPECT_TRUE(orders[0].undo);
    EXPECT_EQ(orders[0].result, "failure");
    EXPECT_EQ(orders[0].started_by, "console user ann");
    EXPECT_EQ(orders[1].result, "complete");
    EXPECT_EQ(orders[1].replicas, "D7");
    EXPECT_EQ(orders[1].started_by, "request file");
    EXPECT_FALSE(orders[1].ended_at.empty());
    EXPECT_LE(orders[1].started_at, orders[1].ended_at);

    const std::vector<LineRecord> lines = history.lines(orders[1].id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 2);
    EXPECT_EQ(lines[0].line, "srv cli add unit d7 c7");
    EXPECT_EQ(lines[1].answer, "tolerated: Error 8020");

    const std::vector<RunRecord> all = history.runs("", 10);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].job, "stor1_left");
    EXPECT_EQ(all[0].result, "cut short");
    EXPECT_EQ(all[0].text, "an end of the service");
    EXPECT_EQ(all[1].job, "x'); DROP TABLE runs; --");
    EXPECT_EQ(history.runs("", 1).size(), 1u);
    RunRecord found;
    ASSERT_TRUE(history.run(orders[1].id, found));
    EXPECT_EQ(found.job, "stor1_orders");
    EXPECT_FALSE(history.run(9999, found));
}

TEST(RunHistory, AnEndlessAnswerIsKeptBounded) {
    test::TempDir dir;
    RunHistory history;
    ASSERT_EQ(history.open(dir / "history.db"), "");
    const std::int64_t run = history.begin_run("stor1_a", "console");
    history.record_line(run, {1, "srv spawnwait talker", "t1", "t2", std::string(1 << 20, 'x')});
    history.end_run(run, "failure", std::string(1 << 20, 'y'), "");
    const std::vector<LineRecord> lines = history.lines(run);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].answer.size(), 4000u);
    EXPECT_LE(history.runs("stor1_a", 1)[0].text.size(), 4000u);
}

TEST(RunHistory, AHistoryThatCannotBeOpenedRecordsNothingAndSaysWhy) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "history.db");  // a directory where the file should be
    RunHistory history;
    const std::string error = history.open(dir / "history.db");
    EXPECT_NE(error.find("cannot "), std::string::npos) << error;
    EXPECT_FALSE(history.is_open());
    EXPECT_EQ(history.begin_run("stor1_a", "console"), 0);
    EXPECT_TRUE(history.runs("", 10).empty());
}

}  // namespace
}  // namespace zov
