// The library's exports on a Linux host: the LUNs of a Linux host of the
// simulated SAN are its disks (loop devices under a sysfs tree), a drive
// letter is a mount point under the mount root, defining it mounts the
// volume, a busy volume refuses its dismount, and removing a disk deletes
// its SCSI device. Needs root and loop devices; fails and says so without.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dskvol/dskvol.h"
#include "loop_device.h"
#include "platform/linux_disks.h"
#include "platform/linux_mounts.h"
#include "support/test_support.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

const char* const scenario = R"(
sim subsystem SUB1
sim disk DISK10000 20480
sim disk DISK20000 40960
sim disk DISK30000 20480
init DISK10000
init DISK20000
init DISK30000
add unit D1 DISK10000
add unit D2 DISK20000
sim connection LNX1 adapter=1000-0000-C920-0001 offset=0
sim host lnx os=linux adapter=10000000C9200001:3
)";

struct Result {
    int status = 0;
    std::string report;
};

Result add_volume(const char* name, const char* target) {
    std::vector<char> out(dskvol_report_size, '\0');
    const int status = addVolume(name, target, out.data());
    return {status, out.data()};
}

Result dismount(int (*call)(const char*, unsigned char, char*), const char* volume, unsigned char remove) {
    std::vector<char> out(dskvol_report_size, '\0');
    const int status = call(volume, remove, out.data());
    return {status, out.data()};
}

Result named(int (*call)(const char*, char*), const char* name) {
    std::vector<char> out(dskvol_report_size, '\0');
    const int status = call(name, out.data());
    return {status, out.data()};
}

// The loop devices whose backing file is `device` (a volume mounted
// inside a disk sits on one).
std::vector<std::string> loops_over(const std::string& device) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/block", error)) {
        std::ifstream backing(entry.path() / "loop/backing_file");
        std::string file;
        if (std::getline(backing, file) && file == device) found.push_back(entry.path().filename().string());
    }
    return found;
}

void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An MBR with identifier `id` and one Linux partition.
void write_mbr(const std::string& device, std::uint32_t id, std::uint32_t start, std::uint32_t sectors) {
    std::string mbr(512, '\0');
    put_le32(mbr, 440, id);
    mbr[446 + 4] = static_cast<char>(0x83);
    put_le32(mbr, 446 + 8, start);
    put_le32(mbr, 446 + 12, sectors);
    mbr[510] = static_cast<char>(0x55);
    mbr[511] = static_cast<char>(0xaa);
    int fd = ::open(device.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << device;
    EXPECT_EQ(::pwrite(fd, mbr.data(), mbr.size(), 0), 512);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
}

class DskvolLinux : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim::loop_devices_missing(), "") << "this test needs a machine that gives loop devices";
        san_ = std::make_unique<SimulatedSan>(dir_.path(), scenario);
        ASSERT_TRUE(san_->start()) << san_->output();
        root_ = san_->san() + "/hosts/lnx/sys";
        mount_root_ = fs::weakly_canonical(dir_.path()).string() + "/mnt";
        setenv("ZOV_SAN_DIR", san_->san().c_str(), 1);
        setenv("ZOV_HOST_NAME", "lnx", 1);
        setenv("ZOV_MOUNT_ROOT", mount_root_.c_str(), 1);
        std::string error;
        const std::vector<platform::LinuxDisk> disks = platform::list_linux_disks(root_, error);
        ASSERT_EQ(disks.size(), 2u) << error;
        d1_ = disks[0].device;
        d2_ = disks[1].device;
        // D1: a filesystem on the whole unit; D2: an MBR whose partition 1 holds one.
        const std::string content = dir_ / "content";
        fs::create_directories(content);
        write_file(content + "/ledger", "on D1\n");
        ASSERT_EQ(run_program({"/sbin/mkfs.ext4", "-q", "-F", "-d", content, d1_}), 0);
        write_file(content + "/ledger", "on D2 partition 1\n");
        write_mbr(d2_, 0xcafe0002, 2048, 16384);
        ASSERT_EQ(run_program({"/sbin/mkfs.ext4", "-q", "-F", "-E", "offset=1048576", "-d", content, d2_, "8M"}), 0);
    }

    // Every mount and loop device the test made goes, also when it failed.
    void TearDown() override {
        for (const platform::MountEntry& m : mounts_under_root()) ::umount2(m.target.c_str(), MNT_DETACH);
        if (san_ != nullptr) {
            san_->kill();
            run_program({built_program("sansim"), "release", san_->san()}, nullptr, san_->env());
        }
        const std::string images = fs::weakly_canonical(dir_.path()).string();
        sim::detach_loops_under(images);
        EXPECT_TRUE(eventually([&] { return sim::loops_under(images).empty(); })) << "a loop device is left";
        for (const std::string& d : {d1_, d2_}) {
            if (d.empty()) continue;
            EXPECT_TRUE(eventually([&] { return loops_over(d).empty(); })) << "a loop over " << d;
        }
        unsetenv("ZOV_SAN_DIR");
        unsetenv("ZOV_HOST_NAME");
        unsetenv("ZOV_MOUNT_ROOT");
    }

    std::vector<platform::MountEntry> mounts_under_root() const;

    std::string device_dir(const std::string& address) const { return root_ + "/bus/scsi/devices/" + address; }

    TempDir dir_;
    std::unique_ptr<SimulatedSan> san_;
    std::string root_, mount_root_, d1_, d2_;
};

std::vector<platform::MountEntry> DskvolLinux::mounts_under_root() const {
    std::vector<platform::MountEntry> found;
    for (const platform::MountEntry& m : platform::list_mounts()) {
        if (!mount_root_.empty() && m.target.rfind(mount_root_ + "/", 0) == 0) found.push_back(m);
    }
    return found;
}

TEST_F(DskvolLinux, ALetterIsAMountPointThatDefiningItMountsAndABusyVolumeKeeps) {
    EXPECT_EQ(named(displayInfo, nullptr).report, "") << "no letter is defined before a mount";
    EXPECT_EQ(named(getSCSIInfo, "physicaldrive1").report, "Port 3\nPathId 0\nTargetId 0\nLun 2");

    Result r = add_volume("e:", "\\Device\\Harddisk0\\Partition1");
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report, "ADD VOLUME e: Successful.\n");
    EXPECT_EQ(read_file(mount_root_ + "/E/ledger"), "on D1\n");
    EXPECT_EQ(named(displayInfo, nullptr).report, "E:" + d1_ + "\n");
    EXPECT_EQ(named(getSCSIInfo, "e:").report, "Port 3\nPathId 0\nTargetId 0\nLun 1");

    // A letter in use is a mount point in use; a target without a volume mounts nothing.
    for (const auto& [letter, target, status] : std::vector<std::tuple<const char*, const char*, int>>{
             {"e:", "\\Device\\Harddisk1\\Partition1", 85},
             {"g:", "\\Device\\Harddisk1\\Partition2", 2},
             {"g:", "\\Device\\Harddisk7\\Partition1", 2},
             {"g:", "\\Device\\HarddiskVolume3", 2},
             {"physicaldrive0", "\\Device\\Harddisk0\\Partition0", 50}}) {
        r = add_volume(letter, target);
        EXPECT_EQ(r.status, status) << letter << " " << target << ": " << r.report;
    }
    EXPECT_EQ(mounts_under_root().size(), 1u);

    // While a file is open on E:, neither dismount nor the disk's removal goes through.
    int busy = ::open((mount_root_ + "/E/ledger").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    r = dismount(forcedDismountVolume, "e:", 1);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.report, "DISMOUNT VOLUME failed: Could not dismount device:  Error 5: ERROR_ACCESS_DENIED\n");
    r = dismount(dismountVolume, "e:", 0);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.report, "DISMOUNT VOLUME failed: Could not obtain lock:  Error 5: ERROR_ACCESS_DENIED\n");
    EXPECT_EQ(named(removeVolume, "e:").status, 5);
    EXPECT_EQ(named(removeDevice, "physicaldrive0").status, 5);
    EXPECT_EQ(named(displayInfo, nullptr).report, "E:" + d1_ + "\n");
    EXPECT_TRUE(file_exists(device_dir("3:0:0:1")));
    ::close(busy);

    // Once let go, the locked dismount goes through, the letter with it.
    r = dismount(dismountVolume, "e:", 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, "DISMOUNT VOLUME e: Successful.\nREMOVE VOLUME e: Successful.\n");
    EXPECT_TRUE(mounts_under_root().empty());
    EXPECT_FALSE(fs::exists(mount_root_ + "/E"));
    EXPECT_EQ(named(displayInfo, nullptr).report, "");
    EXPECT_EQ(named(removeVolume, "e:").status, 2);

    // The disk goes from the host: its SCSI device (waited for) and its loop device.
    r = named(removeDevice, "physicaldrive0");
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_FALSE(file_exists(device_dir("3:0:0:1")));
    EXPECT_EQ(named(getSCSIInfo, "physicaldrive0").report, "Port 3\nPathId 0\nTargetId 0\nLun 2");
}

TEST_F(DskvolLinux, APartitionWithoutANodeOfItsOwnMountsThroughALoopDeviceThatGoesWithIt) {
    Result r = add_volume("f:", "\\Device\\Harddisk1\\Partition1");
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(read_file(mount_root_ + "/F/ledger"), "on D2 partition 1\n");
    EXPECT_EQ(named(getSCSIInfo, "f:").report, "Port 3\nPathId 0\nTargetId 0\nLun 2");
    const std::string info = named(getDeviceInfo, "f:").report;
    EXPECT_NE(info.find("     Partition #1\n     Signature = 0xcafe0002\n     Starting Offset = 0x100000\n"
                        "     Partition Length = 8388608\n"),
              std::string::npos)
        << info;
    EXPECT_NE(named(getDeviceInfo, nullptr).report.find("Device Information for Disk1 (" + d2_ + ")\n\n"
                                                        "     Signature = 0xcafe0002\n\n     Partition #1:\n"),
              std::string::npos);
    EXPECT_EQ(loops_over(d2_).size(), 1u);

    r = dismount(forcedDismountVolume, "f:", 0);
    EXPECT_EQ(r.report, "FORCED DISMOUNT VOLUME f: Successful.\n");
    EXPECT_TRUE(mounts_under_root().empty());
    EXPECT_TRUE(fs::exists(mount_root_ + "/F")) << "the letter stays until it is removed";
    r = named(removeVolume, "f:");
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_FALSE(fs::exists(mount_root_ + "/F"));
    EXPECT_TRUE(eventually([&] { return loops_over(d2_).empty(); })) << "the partition's loop device stays";
}

TEST_F(DskvolLinux, ARescanReportsTheAdaptersLunsAndANewLunBecomesADisk) {
    san_->cli("add unit D4 DISK30000");
    // The simulated host carries a scan out a moment after it was asked for
    // (a kernel does it before the write returns): a new LUN shows at a
    // rescan after that.
    std::string report;
    ASSERT_TRUE(eventually([&] {
        report = named(forceScanDevices, "scsi3:").report;
        return report.find("      0   0    4    Y    RQXCORP RQX80           ") != std::string::npos;
    })) << report;
    EXPECT_EQ(report.rfind("\nInformation for scsi3:\n\n     Bus TID LUN Claimed", 0), 0u) << report;
    EXPECT_NE(report.find("      0   0    0    N    RQXCORP RQX80CCL        "), std::string::npos) << report;
    EXPECT_NE(report.find("      0   0    1    Y    RQXCORP RQX80           "), std::string::npos) << report;
    EXPECT_EQ(named(getSCSIInfo, "physicaldrive2").report, "Port 3\nPathId 0\nTargetId 0\nLun 4");
    EXPECT_EQ(named(forceScanDevices, "scsi9:").report.rfind("SCAN DEVICES failed: Device may not exist:", 0), 0u);
}

}  // namespace
}  // namespace zov::test
