#include "core/log.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace zov
