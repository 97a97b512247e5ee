#include "core/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace zov {
namespace {

// A run opening its log keeps what it wrote before the path was known; a
// thread of an earlier run that writes after that run's log is gone loses
// its line instead of putting it into the next run's log.
TEST(LogHoldBack, KeepsOnlyTheLinesOfARunOpeningItsLog) {
    test::TempDir dir;
    hold_early_log_lines();
    write_log("", "cannot open zov.seq - creating");
    write_log(dir / "first.log", "ZOV running");
    std::thread lingering([] { write_log("", "leaving send_thread for c1"); });
    lingering.join();
    write_log(dir / "next.log", "a line of the next run");
    EXPECT_NE(test::read_file(dir / "first.log").find(" cannot open zov.seq - creating\n"), std::string::npos);
    EXPECT_EQ(test::read_file(dir / "next.log").find("leaving send_thread"), std::string::npos)
        << test::read_file(dir / "next.log");

    hold_early_log_lines();  // the next run starts
    write_log("", "cannot write zov.seq");
    write_log(dir / "third.log", "ZOV running");
    EXPECT_NE(test::read_file(dir / "third.log").find(" cannot write zov.seq\n"), std::string::npos);
}

// The log stays open from line to line, each line in the file as
// write_log returns; a log that an operator rotates or deletes is let go of
// at the next line, which starts a new file under the name.
TEST(LogFile, StaysOpenBetweenLinesAndFollowsItsNameWhenRotatedOrDeleted) {
    test::TempDir dir;
    const std::string path = dir / "zov7.log", rotated = path + ".1";
    write_log(path, "first");
    write_log(path, "second");
    EXPECT_NE(test::read_file(path).find(" second\n"), std::string::npos);
    EXPECT_EQ(test::descriptors_on(path), 1);

    ASSERT_EQ(std::rename(path.c_str(), rotated.c_str()), 0);
    write_log(path, "third");
    EXPECT_EQ(test::occurrences(test::read_file(rotated), "\n"), 2) << test::read_file(rotated);
    EXPECT_EQ(test::occurrences(test::read_file(path), " third\n"), 1);
    EXPECT_EQ(test::descriptors_on(rotated), 0);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    write_log(path, "fourth");
    EXPECT_EQ(test::read_file(path).find("third"), std::string::npos);
    EXPECT_NE(test::read_file(path).find(" fourth\n"), std::string::npos);
    EXPECT_EQ(test::descriptors_on(path + " (deleted)"), 0);

    write_log(dir / "zov8.log", "the next run");
    EXPECT_EQ(test::descriptors_on(path), 0);
}

// Lines from several threads each arrive whole and once, while the log is
// rotated twice under them: every line is in one of the three files.
TEST(LogFile, LinesOfManyThreadsArriveWholeWhileTheLogIsRotated) {
    test::TempDir dir;
    const std::string path = dir / "zov9.log";
    constexpr int threads = 4;
    std::atomic<bool> stop{false};
    std::vector<int> written(threads, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, &path, &stop, &written] {
            for (int& i = written[static_cast<std::size_t>(t)]; !stop; ++i) {
                write_log(path, "thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    auto lines_in_log = [&path] { return test::occurrences(test::read_file(path), "\n") > 100; };
    for (const char* suffix : {".1", ".2"}) {
        ASSERT_TRUE(test::eventually(lines_in_log));
        ASSERT_EQ(std::rename(path.c_str(), (path + suffix).c_str()), 0);
    }
    EXPECT_TRUE(test::eventually(lines_in_log));
    stop = true;
    for (std::thread& writer : writers) writer.join();
    std::set<std::string> lines;
    std::size_t count = 0;
    for (const std::string& file : {path + ".1", path + ".2", path}) {
        std::istringstream in(test::read_file(file));
        for (std::string line; std::getline(in, line); ++count) lines.insert(line.substr(line.find(" thread ") + 1));
    }
    int expected = 0;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < written[static_cast<std::size_t>(t)]; ++i, ++expected) {
            ASSERT_EQ(lines.count("thread " + std::to_string(t) + " line " + std::to_string(i)), 1u) << t << " " << i;
        }
    }
    EXPECT_EQ(count, static_cast<std::size_t>(expected));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(expected));
}

// What a killed service leaves: every line that write_log returned from.
TEST(LogFile, AKilledProcessLeavesEveryLineItWrote) {
    test::TempDir dir;
    const std::string path = dir / "zov10.log";
    write_log(path, "before the fork");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 100; ++i) write_log(path, "child line " + std::to_string(i));
        kill(getpid(), SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string log = test::read_file(path);
    EXPECT_EQ(test::occurrences(log, "\n"), 101);
    EXPECT_NE(log.find(" child line 99\n"), std::string::npos);
}

}  // namespace
}  // namespace zov
