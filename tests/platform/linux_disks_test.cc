// The Linux disks as a sysfs tree and the devices show them: the SCSI disks
// with their addresses and block devices, the MBR disk identifier as their
// signature, and the partitions that hold a filesystem; first on a tree and
// image files made by hand, then on the loop devices of a Linux host of the
// simulated SAN (which needs root and loop devices, and fails without them).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "loop_device.h"
#include "platform/linux_disks.h"
#include "support/test_support.h"

namespace zov::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t sector = 512;

// A filesystem image of `bytes` with `label`, made by mkfs.ext4.
std::string ext4_image(const test::TempDir& dir, const std::string& name, std::int64_t bytes,
                       const std::string& label) {
    const std::string path = dir / name;
    test::write_file(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(bytes));
    EXPECT_EQ(test::run_program({"/sbin/mkfs.ext4", "-q", "-F", "-L", label, path}), 0);
    return test::read_file(path);
}

void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A disk image with an MBR (identifier `id`): partition 1 holding
// `filesystem`, partition 2 empty.
std::string mbr_disk(std::uint32_t id, const std::string& filesystem) {
    const std::int64_t first = 2048, second = first + static_cast<std::int64_t>(filesystem.size()) / sector;
    std::string disk(static_cast<std::size_t>((second + 4096) * sector), '\0');
    put_le32(disk, 440, id);
    auto entry = [&](int index, std::int64_t start, std::int64_t sectors) {
        const std::size_t at = 446 + static_cast<std::size_t>(16 * index);
        disk[at + 4] = static_cast<char>(0x83);
        put_le32(disk, at + 8, static_cast<std::uint32_t>(start));
        put_le32(disk, at + 12, static_cast<std::uint32_t>(sectors));
    };
    entry(0, first, static_cast<std::int64_t>(filesystem.size()) / sector);
    entry(1, second, 4096);
    disk[510] = static_cast<char>(0x55);
    disk[511] = static_cast<char>(0xaa);
    disk.replace(static_cast<std::size_t>(first * sector), filesystem.size(), filesystem);
    return disk;
}

// A SCSI device of a sysfs tree as the kernel lays it out.
void scsi_device(const std::string& root, const std::string& address, int type, const std::string& block) {
    const std::string dir = root + "/devices/platform/" + address;
    fs::create_directories(dir);
    test::write_file(dir + "/type", std::to_string(type) + "\n");
    test::write_file(dir + "/vendor", "RQXCORP \n");
    test::write_file(dir + "/model", "RQX80           \n");
    test::write_file(dir + "/rev", "V86P\n");
    if (!block.empty()) fs::create_directories(dir + "/block/" + block);
    fs::create_directories(root + "/bus/scsi/devices");
    fs::create_symlink(dir, root + "/bus/scsi/devices/" + address);
}

TEST(LinuxDisks, DisksOfATreeComeWithTheirSignaturePartitionsAndFilesystems) {
    test::TempDir dir;
    const std::string root = dir / "sys", dev = dir / "dev";
    fs::create_directories(dev);
    const std::string filesystem = ext4_image(dir, "fs.img", 4 << 20, "REPLICA");
    test::write_file(dev + "/sdb", mbr_disk(0x1234abcd, filesystem));
    test::write_file(dev + "/sdc", ext4_image(dir, "whole.img", 2 << 20, "WHOLE"));
    scsi_device(root, "2:0:0:0", 12, "");     // the command console LUN: no disk
    scsi_device(root, "2:0:0:3", 0, "sdc");
    scsi_device(root, "2:0:0:1", 0, "sdb");
    scsi_device(root, "2:0:0:2", 0, "");      // no block device yet
    fs::create_directories(root + "/bus/scsi/devices/host2");
    // The kernel's partition entries of sdb: only partition 1 has a node.
    const std::string sdb = root + "/devices/platform/2:0:0:1/block/sdb";
    fs::create_directories(sdb + "/sdb1");
    test::write_file(sdb + "/sdb1/partition", "1\n");

    std::string error;
    const std::vector<LinuxDisk> disks = list_linux_disks(root, error, dev);
    EXPECT_EQ(error, "");
    ASSERT_EQ(disks.size(), 2u);
    const LinuxDisk& d = disks[0];
    EXPECT_EQ(d.host, 2);
    EXPECT_EQ(d.lun, 1);
    EXPECT_EQ(d.vendor, "RQXCORP");
    EXPECT_EQ(d.model, "RQX80");
    EXPECT_EQ(d.revision, "V86P");
    EXPECT_EQ(d.device, dev + "/sdb");
    EXPECT_EQ(d.table, "dos");
    EXPECT_EQ(d.signature, 0x1234abcdu);
    ASSERT_EQ(d.partitions.size(), 2u);
    EXPECT_EQ(d.partitions[0].number, 1);
    EXPECT_EQ(d.partitions[0].start, 2048 * sector);
    EXPECT_EQ(d.partitions[0].length, 4 << 20);
    EXPECT_EQ(d.partitions[0].type, 0x83);
    EXPECT_EQ(d.partitions[0].device, dev + "/sdb1");
    EXPECT_EQ(d.partitions[1].device, "");
    const std::vector<LinuxPartition> volumes = d.volumes();
    ASSERT_EQ(volumes.size(), 1u) << "an empty partition is no volume";
    EXPECT_EQ(volumes[0].filesystem, "ext4");
    EXPECT_EQ(volumes[0].label, "REPLICA");
    EXPECT_EQ(volumes[0].uuid.size(), 36u);

    // A filesystem on the whole disk: no table, no signature, no partitions.
    const LinuxDisk& whole = disks[1];
    EXPECT_EQ(whole.lun, 3);
    EXPECT_EQ(whole.table, "");
    EXPECT_EQ(whole.signature, 0u);
    EXPECT_TRUE(whole.partitions.empty());
    EXPECT_EQ(whole.filesystem, "ext4");
    EXPECT_EQ(whole.label, "WHOLE");

    // A disk whose device is gone is still listed, and the error says so.
    fs::remove(dev + "/sdc");
    EXPECT_EQ(list_linux_disks(root, error, dev).size(), 2u);
    EXPECT_NE(error.find(dev + "/sdc"), std::string::npos) << error;
    EXPECT_TRUE(list_linux_disks(dir / "nothing", error, dev).empty());
    EXPECT_TRUE(list_scsi_hosts(dir / "nothing").empty());
}

TEST(LinuxDisks, TheLunsOfASimulatedLinuxHostAreItsDisks) {
    ASSERT_EQ(sim::loop_devices_missing(), "") << "this test needs a machine that gives loop devices";
    test::TempDir dir;
    auto san = std::make_unique<test::SimulatedSan>(dir.path(),
                                                    "sim disk DISK10000 40960\ninit DISK10000\n"
                                                    "add unit D1 DISK10000\n"
                                                    "sim connection C1 adapter=1000-0000-C920-0001\n"
                                                    "sim host lnx os=linux adapter=10000000C9200001:4\n");
    struct Release {
        test::SimulatedSan& san;
        std::string images;
        ~Release() {
            san.kill();
            test::run_program({test::built_program("sansim"), "release", san.san()}, nullptr, san.env());
            sim::detach_loops_under(images);
        }
    } release{*san, fs::weakly_canonical(dir.path()).string()};
    ASSERT_TRUE(san->start()) << san->output();
    const std::string root = san->san() + "/hosts/lnx/sys";

    std::string error;
    std::vector<LinuxDisk> disks = list_linux_disks(root, error);
    ASSERT_EQ(disks.size(), 1u) << error;
    EXPECT_EQ(disks[0].host, 4);
    EXPECT_EQ(disks[0].lun, 1);
    EXPECT_EQ(disks[0].size, 40960 * sector);
    EXPECT_EQ(disks[0].table, "");

    // The host partitions its disk and makes a filesystem. The table is read
    // from the device itself: a kernel without partition support (as in
    // some virtual machines) makes no node for the partition, and says so
    // with an empty device.
    const std::string image = mbr_disk(0xcafe0001, ext4_image(dir, "fs.img", 8 << 20, "DATA"));
    {
        int fd = ::open(disks[0].device.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ASSERT_EQ(::ioctl(fd, BLKRRPART), 0) << std::strerror(errno);
        ::close(fd);
    }
    disks = list_linux_disks(root, error);
    ASSERT_EQ(disks.size(), 1u) << error;
    EXPECT_EQ(disks[0].signature, 0xcafe0001u);
    ASSERT_EQ(disks[0].volumes().size(), 1u);
    const LinuxPartition volume = disks[0].volumes()[0];
    EXPECT_EQ(volume.label, "DATA");
    EXPECT_EQ(volume.start, 2048 * sector);
    if (!volume.device.empty()) {
        EXPECT_EQ(volume.device, disks[0].device + "p1");
    }

    // A new LUN appears after a rescan of its adapter; a deleted device goes.
    EXPECT_EQ(list_scsi_hosts(root), std::vector<int>{4});
    san->cli("sim disk DISK20000 4096");
    san->cli("init DISK20000");
    san->cli("add unit D2 DISK20000");
    ASSERT_EQ(rescan_scsi_host(root, 4), "");
    ASSERT_TRUE(test::eventually([&] { return list_linux_disks(root, error).size() == 2; })) << san->output();
    disks = list_linux_disks(root, error);
    EXPECT_EQ(disks[1].lun, 2);
    EXPECT_EQ(disks[1].size, 4096 * sector);
    ASSERT_EQ(delete_scsi_device(root, disks[1]), "");
    ASSERT_TRUE(test::eventually([&] { return list_linux_disks(root, error).size() == 1; })) << san->output();
    EXPECT_NE(rescan_scsi_host(root, 9), "") << "no such adapter";
}

}  // namespace
}  // namespace zov::platform
