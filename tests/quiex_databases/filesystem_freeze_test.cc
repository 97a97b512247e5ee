// quiex SUSPENDFS on an ext4 filesystem in a loop device that the test makes
// (as root) and always thaws, unmounts and detaches: writes wait while it is
// frozen and go on after RESUME2000, the freeze ends at its limit and when
// quiex is killed, and what may not be frozen is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "loop_filesystem.h"
#include "quiex_fixture.h"

namespace zov {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FilesystemFreeze : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "freezing a filesystem needs root (CAP_SYS_ADMIN) and loop devices";
        ASSERT_EQ(fs.failure(), "") << "this machine gives no loop device or mount";
    }

    std::string quiex_run() const { return stand.bin() + "quiex.run"; }

    std::unique_ptr<test::Process> suspend() {
        test::write_file(quiex_run(), " \n");
        auto process = stand.start({"SUSPENDFS", fs.mount_point()});
        EXPECT_TRUE(test::eventually([&] { return !test::file_exists(quiex_run()); })) << process->output();
        return process;
    }

    test::TempDir dir;
    test::LoopFilesystem fs{dir.path()};
    test::QuiexStand stand{dir / "quiex"};
};

TEST_F(FilesystemFreeze, WritesWaitWhileFrozenAndGoOnAfterResume2000) {
    test::FileWriter writer(fs, "data");
    ASSERT_TRUE(test::eventually([&] { return writer.writes() > 10; }));
    auto quiex = suspend();
    ASSERT_TRUE(quiex->running()) << quiex->output();
    ASSERT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << stand.log();
    const long long frozen_writes = writer.writes();
    EXPECT_EQ(writer.state(), 'D');
    EXPECT_LE(writer.writes(), frozen_writes + 1);

    EXPECT_EQ(stand.run({"RESUME2000"}), 0);
    EXPECT_EQ(quiex->wait(), 0) << quiex->output();
    EXPECT_TRUE(test::eventually([&] { return writer.writes() > frozen_writes + 10; }));
    const std::string log = stand.log();
    for (const char* line : {"Quiex doing SUSPENDFS.", "is frozen.", "quiex.thw seen - deleting it", "is thawed."}) {
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    }
}

TEST_F(FilesystemFreeze, NoFreezeOutlivesItsLimitOrQuiex) {
    stand.env()["ZOV_TIME_SCALE"] = "0.005";  // 300 s are 1.5 s
    test::FileWriter writer(fs, "data");
    auto quiex = suspend();
    ASSERT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << stand.log();
    EXPECT_EQ(quiex->wait(), 3) << quiex->output();
    EXPECT_TRUE(has(stand.log(), "quiex.thw not seen in 300 s: thawing.")) << stand.log();
    long long writes = writer.writes();
    EXPECT_TRUE(test::eventually([&] { return writer.writes() > writes + 10; }));

    // Killed while frozen (its whole process group): the guardian thaws.
    stand.env()["ZOV_TIME_SCALE"] = "1";
    quiex = suspend();
    ASSERT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << stand.log();
    ::kill(-quiex->pid(), SIGKILL);
    quiex->signal(SIGKILL);
    quiex->wait();
    writes = writer.writes();
    EXPECT_TRUE(test::eventually([&] { return writer.writes() > writes + 10; })) << stand.log();
    EXPECT_TRUE(test::eventually([&] { return has(stand.log(), "The guardian thawed"); })) << stand.log();
}

TEST_F(FilesystemFreeze, WhatMayNotBeFrozenIsRefused) {
    std::filesystem::create_directories(dir / "plain");
    // quiex installed on the filesystem itself could not write its own log.
    test::QuiexStand inside(fs.mount_point() + "/quiex");
    struct Case {
        test::QuiexStand* stand;
        std::string mount_point;
        std::string reason;
    } cases[] = {
        {&stand, dir / "plain", "is not a mount point"},
        {&stand, "relative/path", "must be an absolute path"},
        {&stand, dir / "missing", "no directory"},
        {&inside, fs.mount_point(), "holds quiex's own directory"},
    };
    for (const Case& c : cases) {
        test::write_file(c.stand->bin() + "quiex.run", " \n");
        EXPECT_EQ(c.stand->run({"SUSPENDFS", c.mount_point}), 2) << c.mount_point;
        EXPECT_FALSE(test::file_exists(c.stand->bin() + "quiex.run"));
        EXPECT_TRUE(has(test::read_file(c.stand->bin() + "quiex.err"), c.reason)) << c.mount_point;
    }
    // A filesystem frozen already (by someone else) is not ours to hold or thaw.
    const int fd = ::open(fs.mount_point().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::ioctl(fd, FIFREEZE, 0), 0);
    EXPECT_EQ(stand.run({"SUSPENDFS", fs.mount_point()}), 2);
    EXPECT_TRUE(has(test::read_file(stand.bin() + "quiex.err"), "is frozen already"));
    EXPECT_EQ(::ioctl(fd, FITHAW, 0), 0);  // still frozen: the refusal thawed nothing
    ::close(fd);
}

}  // namespace
}  // namespace zov
