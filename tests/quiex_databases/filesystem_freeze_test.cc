// quiex SUSPENDFS on an ext4 filesystem in a loop device that the test makes
// (as root) and always thaws, unmounts and detaches: writes wait while it is
// frozen and go on after RESUME2000; a freeze lost before the resume (its
// holder killed or stuck, the filesystem thawed by someone else, the limit
// passed) fails the resume and leaves the filesystem thawed; and what may
// not be frozen is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "loop_filesystem.h"
#include "quiex/freeze_record.h"
#include "quiex_fixture.h"

namespace zov {
namespace {

using quiex::FreezeRecord;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool recorded(const test::QuiexStand& stand, FreezeRecord::State state) {
    const auto record = quiex::read_freeze_record(stand.bin());
    return record && record->state == state;
}

// A filesystem of its own and quiex beside it.
struct FreezeStand {
    explicit FreezeStand(const std::string& dir) : fs(dir), stand(dir + "/quiex") {}

    std::string quiex_run() const { return stand.bin() + "quiex.run"; }

    std::unique_ptr<test::Process> suspend() {
        test::write_file(quiex_run(), " \n");
        auto process = stand.start({"SUSPENDFS", fs.mount_point()});
        EXPECT_TRUE(test::eventually([&] { return !test::file_exists(quiex_run()); })) << process->output();
        return process;
    }

    test::LoopFilesystem fs;
    test::QuiexStand stand;
};

class FilesystemFreeze : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "freezing a filesystem needs root (CAP_SYS_ADMIN) and loop devices";
        ASSERT_EQ(fs.failure(), "") << "this machine gives no loop device or mount";
    }

    test::TempDir dir;
    FreezeStand frozen{dir.path()};
    test::LoopFilesystem& fs = frozen.fs;
    test::QuiexStand& stand = frozen.stand;
};

TEST_F(FilesystemFreeze, WritesWaitWhileFrozenAndGoOnAfterResume2000) {
    test::FileWriter writer(fs, "data");
    ASSERT_TRUE(test::eventually([&] { return writer.writes() > 10; }));
    auto quiex = frozen.suspend();
    ASSERT_TRUE(quiex->running()) << quiex->output();
    ASSERT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << stand.log();
    const long long frozen_writes = writer.writes();
    EXPECT_EQ(writer.state(), 'D');
    EXPECT_LE(writer.writes(), frozen_writes + 1);

    EXPECT_EQ(stand.run({"RESUME2000"}), 0);
    EXPECT_TRUE(recorded(stand, FreezeRecord::State::held));
    EXPECT_EQ(quiex->wait(), 0) << quiex->output();
    EXPECT_TRUE(test::eventually([&] { return writer.writes() > frozen_writes + 10; }));
    const std::string log = stand.log();
    for (const char* line : {"Quiex doing SUSPENDFS.", "is frozen.", "quiex.thw seen - deleting it", "is thawed."}) {
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    }
}

TEST_F(FilesystemFreeze, AFreezeLostBeforeTheResumeFailsItAndLeavesTheFilesystemThawed) {
    struct Case {
        const char* name;
        // Loses the freeze that `suspend` holds, before the resume.
        std::function<void(FreezeStand&, test::Process& suspend)> lose;
        std::string reason;
        const char* time_scale = "1";
    } cases[] = {
        // Its whole process group: the guardian, in a session of its own, thaws.
        {"holder killed",
         [](FreezeStand& s, test::Process& suspend) {
             ::kill(-suspend.pid(), SIGKILL);
             suspend.wait();
             EXPECT_TRUE(test::eventually([&] { return has(s.stand.log(), "The guardian thawed"); }));
         },
         "its holder ended while the application was frozen"},
        {"thawed by someone else", [](FreezeStand& s, test::Process&) { s.fs.thaw(); }, "was found thawed at "},
        {"holder stopped", [](FreezeStand&, test::Process& suspend) { suspend.signal(SIGSTOP); },
         "did not answer the resume within 30 s and was ended at "},
        {"limit passed",
         [](FreezeStand&, test::Process& suspend) { EXPECT_EQ(suspend.wait(), quiex::freeze_not_held_exit_code); },
         "no resume came within freeze_limit (300 s)", "0.005"},
        // quiex stuck past its limit: the guardian thaws a margin later.
        {"holder stuck past its limit",
         [](FreezeStand& s, test::Process& suspend) {
             suspend.signal(SIGSTOP);
             EXPECT_TRUE(test::eventually([&] { return recorded(s.stand, FreezeRecord::State::lost); }));
         },
         "had not thawed it at freeze_limit and the margin past it", "0.01"},
    };
    for (const Case& c : cases) {
        test::TempDir case_dir;
        FreezeStand s(case_dir.path());
        ASSERT_EQ(s.fs.failure(), "") << c.name;
        test::FileWriter writer(s.fs, "data");
        s.stand.env()["ZOV_TIME_SCALE"] = c.time_scale;
        auto suspend = s.suspend();
        // A hold of moments may end before a look at the writer (a loaded machine).
        if (std::string(c.time_scale) == "1") {
            ASSERT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << c.name << s.stand.log();
        }
        c.lose(s, *suspend);

        s.stand.env()["ZOV_TIME_SCALE"] = "0.1";
        s.stand.env()["ZOV_LIMIT_FLOOR_MS"] = "2000";  // the bound of the resume's wait
        EXPECT_EQ(s.stand.run({"RESUME2000"}), quiex::freeze_not_held_exit_code) << c.name;
        const std::string reason = test::read_file(s.stand.bin() + "quiex.err");
        EXPECT_EQ(reason.rfind("filesystem " + s.fs.mount_point() + ": ", 0), 0u) << c.name << ": " << reason;
        EXPECT_TRUE(has(reason, c.reason)) << c.name << ": " << reason << s.stand.log();
        EXPECT_TRUE(recorded(s.stand, FreezeRecord::State::lost)) << c.name;
        const long long writes = writer.writes();
        EXPECT_TRUE(test::eventually([&] { return writer.writes() > writes + 10; })) << c.name << s.stand.log();
    }
}

TEST_F(FilesystemFreeze, WhatMayNotBeFrozenIsRefused) {
    namespace fs_ = std::filesystem;
    fs_::create_directories(dir / "plain");
    // quiex installed on the filesystem itself could not write its own log.
    test::QuiexStand inside(fs.mount_point() + "/quiex");
    // The root filesystem mounted elsewhere is still the root filesystem.
    fs_::create_directories(dir / "root");
    test::BindMount root("/", dir / "root");
    ASSERT_EQ(root.failure(), "");
    // quiex's executable on the filesystem, its directory elsewhere.
    test::QuiexStand bound(dir / "bound");
    fs_::copy_file(stand.quiex(), fs.mount_point() + "/quiex-program");
    test::BindMount program(fs.mount_point() + "/quiex-program", bound.quiex());
    ASSERT_EQ(program.failure(), "");
    struct Case {
        test::QuiexStand* stand;
        std::string mount_point;
        std::string reason;
    } cases[] = {
        {&stand, dir / "plain", "is not a mount point"},
        {&stand, "relative/path", "must be an absolute path"},
        {&stand, dir / "missing", "no directory"},
        {&stand, "/", "the filesystem at / is the root filesystem: freezing it would stop the host"},
        {&stand, dir / "root", "is the root filesystem"},
        {&inside, fs.mount_point(), "holds quiex's own directory"},
        {&bound, fs.mount_point(), "holds the quiex executable"},
    };
    for (const Case& c : cases) {
        test::write_file(c.stand->bin() + "quiex.run", " \n");
        EXPECT_EQ(c.stand->run({"SUSPENDFS", c.mount_point}), 2) << c.mount_point;
        EXPECT_FALSE(test::file_exists(c.stand->bin() + "quiex.run"));
        EXPECT_TRUE(has(test::read_file(c.stand->bin() + "quiex.err"), c.reason))
            << c.mount_point << ": " << test::read_file(c.stand->bin() + "quiex.err");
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
