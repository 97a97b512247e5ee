// A real Linux host of the simulated SAN: the LUNs the array presents
// become loop devices over the units' images at a rescan written into the
// host's sysfs tree, with their SCSI addresses laid out as /sys has them, and
// go at the first rescan after the array took them away. A filesystem made
// on the source LUN opens on the replica of a clone.
//
// These tests need root and loop devices; on a machine without them they
// fail and say so.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "loop_device.h"
#include "support/test_support.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

const char* const scenario = R"(
sim subsystem SUB1
sim rate 0
sim disk DISK10000 20480
sim disk DISK20000 20480
sim disk DISK30000 30000
init DISK10000
add unit D1 DISK10000
sim write D1 first words
sim connection LNX1 adapter=1000-0000-C920-0001 offset=0
sim host lnx os=linux adapter=10000000C9200001:3
)";

class LinuxHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = sim::loop_devices_missing();
        ASSERT_EQ(missing, "") << "this test needs a machine that gives loop devices";
        san_ = std::make_unique<SimulatedSan>(dir_.path(), scenario);
        ASSERT_TRUE(san_->start()) << san_->output();
        root_ = san_->san() + "/hosts/lnx/sys";
    }

    // Whatever a test left behind is given back, also when it failed.
    void TearDown() override {
        for (auto m = mounts_.rbegin(); m != mounts_.rend(); ++m) ::umount2(m->c_str(), MNT_DETACH);
        if (san_ != nullptr) {
            san_->kill();
            run_program({built_program("sansim"), "release", san_->san()}, nullptr, san_->env());
        }
        sim::detach_loops_under(fs::weakly_canonical(dir_.path()).string());
        // The kernel may take a moment to let go of a detached device.
        EXPECT_TRUE(eventually([&] { return loops().empty(); })) << "a loop device is left on " << dir_.path();
    }

    // The loop devices on this test's images.
    std::vector<std::string> loops() const { return sim::loops_under(fs::weakly_canonical(dir_.path()).string()); }

    std::string cli(const std::string& command) { return san_->cli(command); }
    void rescan() { write_file(root_ + "/class/scsi_host/host3/scan", "- - -\n"); }
    std::string device_dir(const std::string& address) { return root_ + "/bus/scsi/devices/" + address; }
    // The block device of a SCSI device, "" while it has none.
    std::string block_device(const std::string& address) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(device_dir(address) + "/block", error)) {
            return "/dev/" + entry.path().filename().string();
        }
        return "";
    }
    std::string wait_for_device(const std::string& address) {
        std::string device;
        EXPECT_TRUE(eventually([&] { return !(device = block_device(address)).empty(); }))
            << address << " did not appear\n" << san_->output();
        return device;
    }
    std::string read_device(const std::string& device, std::size_t bytes) {
        std::string data(bytes, '\0');
        int fd = ::open(device.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << device;
        EXPECT_EQ(::pread(fd, data.data(), bytes, 0), static_cast<ssize_t>(bytes));
        ::close(fd);
        return data;
    }
    // Writes through the host's block device, flushed to the array.
    void write_device(const std::string& device, const std::string& data) {
        int fd = ::open(device.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << device;
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    std::string mount_point(const std::string& name) {
        const std::string path = dir_ / name;
        fs::create_directories(path);
        return path;
    }
    bool mount_device(const std::string& device, const std::string& at, unsigned long flags = 0) {
        if (::mount(device.c_str(), at.c_str(), "ext4", flags, nullptr) != 0) return false;
        mounts_.push_back(at);
        return true;
    }
    void unmount(const std::string& at) {
        ASSERT_EQ(::umount(at.c_str()), 0) << at;
        mounts_.erase(std::find(mounts_.begin(), mounts_.end(), at));
    }
    // A file of the filesystem on `device`, mounted read-only for the look.
    std::string mounted_file(const std::string& device, const std::string& name) {
        const std::string at = mount_point("look");
        if (!mount_device(device, at, MS_RDONLY)) {
            ADD_FAILURE() << "cannot mount " << device << ": " << std::strerror(errno);
            return "";
        }
        std::string content = read_file(at + "/" + name);
        unmount(at);
        return content;
    }

    TempDir dir_;
    std::unique_ptr<SimulatedSan> san_;
    std::string root_;
    std::vector<std::string> mounts_;
};

TEST_F(LinuxHost, LunsAreBlockDevicesUnderTheirScsiAddressesAndGoWhenTheArrayTakesThemAway) {
    // At the boot the host took what the array presents: the command
    // console LUN at LUN 0, D1 at LUN 1, holding D1's blocks.
    for (const char* link : {"/class/scsi_host/host3/scan", "/class/fc_host/host3/port_name",
                             "/bus/scsi/devices/host3/scsi_host/host3/proc_name"}) {
        EXPECT_TRUE(file_exists(root_ + link)) << link;
    }
    EXPECT_EQ(read_file(root_ + "/class/fc_host/host3/port_name"), "0x10000000c9200001\n");
    EXPECT_EQ(read_file(device_dir("3:0:0:0") + "/type"), "12\n");
    EXPECT_EQ(read_file(device_dir("3:0:0:0") + "/model"), "RQX80CCL        \n");
    EXPECT_EQ(block_device("3:0:0:0"), "");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/vendor"), "RQXCORP \n");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/model"), "RQX80           \n");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/type"), "0\n");
    const std::string d1 = block_device("3:0:0:1");
    ASSERT_NE(d1, "");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/block/" + d1.substr(5) + "/size"), "20480\n");
    EXPECT_EQ(read_device(d1, 11), "first words");

    // A new unit appears only at the rescan; one deleted goes at the next.
    cli("init DISK30000");
    cli("add unit D4 DISK30000");
    EXPECT_FALSE(file_exists(device_dir("3:0:0:4")));
    rescan();
    const std::string d4 = wait_for_device("3:0:0:4");
    EXPECT_EQ(read_file(device_dir("3:0:0:4") + "/block/" + d4.substr(5) + "/size"), "30000\n");
    cli("set D4 disable_access=all");
    EXPECT_TRUE(file_exists(device_dir("3:0:0:4")));
    rescan();
    ASSERT_TRUE(eventually([&] { return !file_exists(device_dir("3:0:0:4")); })) << san_->output();
    EXPECT_EQ(block_device("3:0:0:1"), d1) << "a LUN that stays keeps its device";
    EXPECT_TRUE(eventually([&] { return loops().size() == 1; })) << "the loop device stays";

    // The host removes a device through its delete file; a rescan finds the LUN again.
    write_file(device_dir("3:0:0:1") + "/delete", "1\n");
    ASSERT_TRUE(eventually([&] { return !file_exists(device_dir("3:0:0:1")); })) << san_->output();
    EXPECT_TRUE(eventually([&] { return loops().empty(); })) << "the loop device stays";
    rescan();
    EXPECT_EQ(read_device(wait_for_device("3:0:0:1"), 11), "first words");

    std::string shown;
    run_program({built_program("sansim"), "show", san_->san(), "host", "lnx"}, &shown, san_->env());
    EXPECT_NE(shown.find("device 3:0:0:1: unit D1 on /dev/loop"), std::string::npos) << shown;
}

TEST_F(LinuxHost, AFilesystemOnTheSourceOpensOnTheReplicaAsItWasAtTheSplit) {
    const std::string source = block_device("3:0:0:1");
    ASSERT_NE(source, "");
    ASSERT_EQ(run_program({"/sbin/mkfs.ext4", "-q", "-F", source}), 0);
    const std::string at_source = mount_point("source");
    ASSERT_TRUE(mount_device(source, at_source)) << std::strerror(errno);
    write_file(at_source + "/ledger", "before the split\n");
    // What the freeze does around a split: the host's cache reaches the array.
    unmount(at_source);

    // The clone the service runs for a JBOD unit; the source stays presented
    // through it, on the same device, while its disk becomes a mirrorset.
    for (const char* command : {"mirror DISK10000 M1", "set M1 nopolicy", "set M1 members=2", "init DISK20000",
                                "set M1 replace=DISK20000", "sim settle", "reduce DISK20000",
                                "init DISK20000 nodestroy", "add unit D2 DISK20000", "unmirror DISK10000"}) {
        EXPECT_EQ(cli(command), std::string(command).rfind("sim ", 0) == 0 ? "" : "\r\n") << command;
    }
    ASSERT_TRUE(mount_device(source, at_source));
    write_file(at_source + "/ledger", "after the split\n");
    unmount(at_source);

    rescan();
    const std::string replica = wait_for_device("3:0:0:2");
    EXPECT_EQ(block_device("3:0:0:1"), source);
    EXPECT_EQ(mounted_file(replica, "ledger"), "before the split\n");

    // A snapshot holds the source's blocks of its making.
    cli("init DISK30000");
    cli("add snap D3 DISK30000 D1");
    write_device(source, "overwritten");
    rescan();
    EXPECT_EQ(mounted_file(wait_for_device("3:0:0:3"), "ledger"), "after the split\n");

    // The undo: the replica's LUN goes, and with it its loop device.
    cli("del D2");
    cli("del D3");
    rescan();
    ASSERT_TRUE(eventually([&] { return !file_exists(device_dir("3:0:0:2")) && !file_exists(device_dir("3:0:0:3")); }));
    EXPECT_TRUE(eventually([&] { return loops() == std::vector<std::string>{source}; }));
}

}  // namespace
}  // namespace zov::test
