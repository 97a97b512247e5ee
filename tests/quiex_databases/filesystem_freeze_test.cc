// quiex SUSPENDFS on an ext4 filesystem in a loop device that the test makes
// (as root) and always thaws, unmounts and detaches: writes wait while it is
// frozen and go on after RESUME2000, the freeze ends at its limit and when
// quiex is killed, and what may not be frozen is refused.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <thread>

#include "quiex_fixture.h"

namespace zov {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An ext4 filesystem of 32 MiB in an image file, on a loop device, mounted.
class LoopFilesystem {
public:
    explicit LoopFilesystem(const std::string& dir) : image_(dir + "/fs.img"), mount_point_(dir + "/mnt") {
        std::filesystem::create_directories(mount_point_);
        std::string output;
        if (test::run_program({"/usr/bin/truncate", "-s", "32M", image_}, &output) != 0 ||
            test::run_program({"/sbin/mkfs.ext4", "-q", "-F", image_}, &output) != 0 ||
            test::run_program({"/sbin/losetup", "--find", "--show", image_}, &output) != 0) {
            failure_ = "cannot make a loop-device filesystem: " + output;
            return;
        }
        device_ = output.substr(0, output.find('\n'));
        if (::mount(device_.c_str(), mount_point_.c_str(), "ext4", 0, nullptr) != 0) {
            failure_ = "cannot mount " + device_ + ": " + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~LoopFilesystem() {
        if (mounted_) {
            thaw();  // whatever a failed test left
            if (::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
        }
        if (!device_.empty()) test::run_program({"/sbin/losetup", "-d", device_});
    }
    LoopFilesystem(const LoopFilesystem&) = delete;
    LoopFilesystem& operator=(const LoopFilesystem&) = delete;

    const std::string& failure() const { return failure_; }
    const std::string& mount_point() const { return mount_point_; }
    void thaw() const {
        const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        ::ioctl(fd, FITHAW, 0);
        ::close(fd);
    }

private:
    std::string image_;
    std::string mount_point_;
    std::string device_;
    std::string failure_;
    bool mounted_ = false;
};

// Writes and syncs a block to a file on the filesystem without pause.
class FileWriter {
public:
    explicit FileWriter(const std::string& path) : thread_([this, path] { run(path); }) {
        test::eventually([&] { return tid_ != 0; });
    }
    ~FileWriter() {
        stop_ = true;
        thread_.join();
    }
    long long writes() const { return writes_; }
    // The thread's state in the kernel's own view: 'D' while a write waits.
    char state() const {
        const std::string stat = test::read_file("/proc/self/task/" + std::to_string(tid_) + "/stat");
        const std::size_t end = stat.rfind(')');
        return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
    }

private:
    void run(const std::string& path) {
        tid_ = static_cast<int>(::syscall(SYS_gettid));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char block[4096] = {'x'};
        while (!stop_ && fd >= 0) {
            if (::pwrite(fd, block, sizeof block, (writes_ % 256) * 4096) == sizeof block) ++writes_;
        }
        if (fd >= 0) ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long long> writes_{0};
    std::atomic<int> tid_{0};
    std::thread thread_;
};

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
    LoopFilesystem fs{dir.path()};
    test::QuiexStand stand{dir / "quiex"};
};

TEST_F(FilesystemFreeze, WritesWaitWhileFrozenAndGoOnAfterResume2000) {
    FileWriter writer(fs.mount_point() + "/data");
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
    FileWriter writer(fs.mount_point() + "/data");
    auto quiex = suspend();
    ASSERT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << stand.log();
    EXPECT_EQ(quiex->wait(), 0) << quiex->output();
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
