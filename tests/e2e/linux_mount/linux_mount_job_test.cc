// A clone job whose mount host is a Linux host of the simulated SAN: the
// replica's LUN is a loop device under the host's sysfs tree, the
// filesystem on it is mounted by the kernel under the letter's mount point
// (zov.ini mount_root), the backup reads real files there, and the undo
// unmounts it, removes the device and gives back every mount and loop
// device. A letter in use is a mount point in use, and a busy volume is not
// dismounted. Needs root and loop devices; fails and says so without.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linux_stand.h"

namespace zov::faults {
namespace {

namespace fs = std::filesystem;

const std::string complete = "Job complete!\n";

class LinuxMountJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LinuxStand::missing(), "") << "this test needs a machine that gives loop devices";
        ASSERT_EQ(hosts.start(), "");
        ASSERT_NO_FATAL_FAILURE(make_source_filesystem());
        before_ = stand.picture();
        mounts_before_ = hosts.our_mounts();
    }

    // Whatever the test left mounted or attached goes, also when it failed.
    void TearDown() override {
        if (busy_ >= 0) ::close(busy_);
        EXPECT_EQ(hosts.release(), "");
    }

    // The host writes a filesystem on D1 while the array presents it, as
    // an application server would have; then D1 goes back to no host.
    void make_source_filesystem() {
        ASSERT_EQ(stand.cli("set D1 enable_access=MH1"), "\r\n");
        const std::string device = hosts.device_of("mh", 2, 1);
        ASSERT_NE(device, "") << stand.san->output();
        const std::string content = hosts.here + "/content";
        fs::create_directories(content + "/books");
        test::write_file(content + "/ledger", "opening balance 1000\n");
        test::write_file(content + "/books/2027", "january\n");
        ASSERT_EQ(test::run_program({"/sbin/mkfs.ext4", "-q", "-F", "-d", content, device}), 0);
        ASSERT_EQ(stand.cli("set D1 disable_access=all"), "\r\n");
        ASSERT_TRUE(hosts.gone("mh", 2, 1));
    }

    void save(const std::string& name, const std::string& letter) { ASSERT_EQ(hosts.save(name, "D1", letter), ""); }
    bool mounted(const std::string& letter) const { return hosts.mounted(letter); }
    std::string archived(const std::string& letter, const std::string& file) const {
        return hosts.archived(letter, file);
    }

    LinuxStand hosts;
    FaultStand& stand = hosts.stand;
    const std::string& mount_root_ = hosts.mount_root;
    Picture before_;
    std::vector<std::string> mounts_before_;
    int busy_ = -1;
};

TEST_F(LinuxMountJob, TheReplicasFilesystemIsMountedUnderTheLetterBackedUpAndGivenBackWhole) {
    ASSERT_NO_FATAL_FAILURE(save("lnx", "E:"));
    ASSERT_EQ(stand.run("script stor1_lnx"), complete) << stand.logs();
    EXPECT_TRUE(mounted("E"));
    EXPECT_EQ(test::read_file(mount_root_ + "/E/ledger"), "opening balance 1000\n");
    EXPECT_EQ(test::read_file(mount_root_ + "/E/books/2027"), "january\n");
    EXPECT_EQ(archived("E", "ledger"), "opening balance 1000\n");
    EXPECT_EQ(archived("E", "books/2027"), "january\n");
    EXPECT_NE(stand.mount_slots().find(" stor1_lnx zovmnt "), std::string::npos) << stand.mount_slots();

    ASSERT_EQ(stand.run("script undo_stor1_lnx"), complete) << stand.logs();
    EXPECT_NE(stand.mh->log().find(": REMOVE DEVICE physicaldrive0 Successful."),
              std::string::npos)
        << stand.logs();
    EXPECT_FALSE(mounted("E"));
    EXPECT_FALSE(fs::exists(mount_root_ + "/E"));
    EXPECT_EQ(hosts.our_mounts(), mounts_before_);
    EXPECT_TRUE(test::eventually([&] { return hosts.our_loops().empty(); })) << "the replica's loop device stays";
    const Picture after = stand.picture();
    EXPECT_EQ(after.array, before_.array) << stand.logs();
    EXPECT_EQ(after.slots, before_.slots);
}

// The mount host restarts between the job and its undo: its slot table is
// rebuilt from zov.mnt and the mounts it finds, and the undo still takes
// the replica away.
TEST_F(LinuxMountJob, TheUndoAfterARestartOfTheMountHostStillUnmountsTheReplica) {
    ASSERT_NO_FATAL_FAILURE(save("again", "E:"));
    ASSERT_EQ(stand.run("script stor1_again"), complete) << stand.logs();
    ASSERT_TRUE(mounted("E"));
    ASSERT_EQ(stand.mh->stop(), 0);
    ASSERT_TRUE(stand.restart_client(*stand.mh)) << stand.logs();
    EXPECT_NE(stand.mount_slots().find(" stor1_again zovmnt "), std::string::npos) << stand.mount_slots();
    EXPECT_TRUE(mounted("E"));
    ASSERT_EQ(stand.run("script undo_stor1_again"), complete) << stand.logs();
    EXPECT_FALSE(mounted("E"));
    EXPECT_EQ(hosts.our_mounts(), mounts_before_);
    EXPECT_TRUE(test::eventually([&] { return hosts.our_loops().empty(); }));
    EXPECT_EQ(stand.picture().array, before_.array) << stand.logs();
}

// Something else mounted at F's mount point: F is in use, the mount fails
// and leaves that mount alone; the undo gives the array back.
TEST_F(LinuxMountJob, ALetterWhoseMountPointIsInUseIsNotTaken) {
    fs::create_directories(mount_root_ + "/F");
    ASSERT_EQ(::mount("tmpfs", (mount_root_ + "/F").c_str(), "tmpfs", 0, "size=1m"), 0);
    test::write_file(mount_root_ + "/F/mine", "somebody else's\n");
    ASSERT_NO_FATAL_FAILURE(save("taken", "F:"));
    const std::string status = stand.run("script stor1_taken");
    EXPECT_EQ(status.rfind("Job error: ", 0), 0u) << status;
    EXPECT_NE(status.find("drive letter already in use"), std::string::npos) << status << stand.logs();
    EXPECT_EQ(test::read_file(mount_root_ + "/F/mine"), "somebody else's\n");
    EXPECT_EQ(stand.run("script undo_stor1_taken"), complete) << stand.logs();
    EXPECT_EQ(test::read_file(mount_root_ + "/F/mine"), "somebody else's\n");
    EXPECT_EQ(stand.picture().array, before_.array) << stand.logs();
    ASSERT_EQ(::umount(( mount_root_ + "/F").c_str()), 0);
}

// D2 holds no filesystem: its replica is not mounted, the job says why.
TEST_F(LinuxMountJob, AReplicaWithoutAFilesystemIsNotMounted) {
    const JobSpec spec{"raw", "D2", "clone", "E:", false};
    std::string error;
    stand.save(spec, error);
    ASSERT_EQ(error, "");
    const std::string status = stand.run("script stor1_raw");
    EXPECT_EQ(status.rfind("Job error: ", 0), 0u) << status;
    EXPECT_NE(status.find("not mounted under e: no filesystem on it"), std::string::npos) << status << stand.logs();
    EXPECT_FALSE(mounted("E"));
    EXPECT_EQ(stand.run("script undo_stor1_raw"), complete) << stand.logs();
    EXPECT_EQ(stand.picture().array, before_.array) << stand.logs();
}

// A file held open on the replica: the undo's dismount is refused, the
// volume stays mounted and says so in the log; once let go it unmounts.
TEST_F(LinuxMountJob, ABusyVolumeIsNotDismounted) {
    ASSERT_NO_FATAL_FAILURE(save("busy", "E:"));
    ASSERT_EQ(stand.run("script stor1_busy"), complete) << stand.logs();
    busy_ = ::open((mount_root_ + "/E/ledger").c_str(), O_RDONLY);
    ASSERT_GE(busy_, 0);
    stand.run("script undo_stor1_busy");
    EXPECT_TRUE(mounted("E"));
    EXPECT_EQ(test::read_file(mount_root_ + "/E/ledger"), "opening balance 1000\n");
    EXPECT_NE(stand.mh->log().find("dismount: e is in use and stays mounted"), std::string::npos) << stand.logs();
    ::close(busy_);
    busy_ = -1;
    ASSERT_EQ(::umount((mount_root_ + "/E").c_str()), 0);
}

}  // namespace
}  // namespace zov::faults
