// The mount commands on simulated hosts of both flavours, with the real
// zovfs for every rescan: slot reservation and its LUN clashes, mounts under
// the requested letter (Windows 2000 renames the host's own letter), their
// failures, dismount and the wait for deleted LUNs.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>

#include "core/run_state.h"
#include "volumes/bus_rescan.h"
#include "volumes/mount_commands.h"
#include "volumes/mount_slots.h"
#include "volumes_fixture.h"

namespace zov {
namespace {

using test::MountHost;

using test::mount_request;

TEST_F(MountHost, MountVerifyStepsOverLunsInUseOnTheArrayAndInTheSlots) {
    struct Case {
        const char* name;
        const char* os;
        bool ccl;
        MountVerifyRequest r;
        const char* verified;
    } cases[] = {
        {"unit 3 exists", "nt4", false, mount_request("3 ", "100 ", "d1 d3"), "4 "},
        {"unit 3 exists (2000)", "nt5", false, mount_request("3 ", "100 ", "d1 d3"), "4 "},
        {"offset: unit 103 exists", "nt5", false, mount_request("3 ", "100 ", "d101 d103", 100), "4 "},
        {"console LUN takes LUN 0", "nt4", true, mount_request("0 ", "100 ", ""), "1 "},
        {"two replicas", "nt5", false, mount_request("3 4 ", "100 100 ", "d3 d5"), "4 6 "},
    };
    for (const Case& c : cases) {
        boot(c.os);
        std::filesystem::remove(bin + "zov.mnt");
        ccl_required = c.ccl;
        std::string verified;
        EXPECT_EQ(mount_verify(c.r, verified), "") << c.name;
        EXPECT_EQ(verified, c.verified) << c.name;
    }
    // The reserved slots: Windows 2000 reserves new slots after the host's disk.
    EXPECT_EQ(slot_text(1), "2 0 nightly newpending 4 100 none a");
    EXPECT_EQ(slot_text(2), "2 0 nightly newpending 6 100 none a");
    EXPECT_NE(mnt().find("2 0 nightly newpending 6 100 none a\n"), std::string::npos) << mnt();
}

TEST_F(MountHost, Nt4ReusesAFreeSlotOfFittingSizeWithItsOwnLun) {
    boot("nt4");
    write_mnt("1700000000\nharddiskvolume 0\n2 1 none free 7 2048 none a\n");
    std::string verified;
    EXPECT_EQ(mount_verify(mount_request("3 ", "1000 ", "d1"), verified), "");
    EXPECT_EQ(verified, "7 ");
    EXPECT_EQ(slot_text(1), "2 1 nightly pending 7 2048 none a");
    // Too big for it: a new disk number after the highest.
    EXPECT_EQ(mount_verify(mount_request("3 ", "4000 ", "d1"), verified), "");
    EXPECT_EQ(verified, "3 ");
    EXPECT_EQ(slot_text(2), "2 2 nightly newpending 3 4000 none a");
}

TEST_F(MountHost, Windows2000TurnsTheFirstFreeSlotIntoANewReservation) {
    boot("nt5");
    write_mnt("1700000000\nharddiskvolume 0\n2 1 none free 7 2048 none a\n2 2 other zovmnt 3 100 g a\n");
    std::string verified;
    EXPECT_EQ(mount_verify(mount_request("3 ", "1000 ", "d1"), verified), "");
    EXPECT_EQ(verified, "4 ");  // LUN 3 is mounted on the same port
    EXPECT_EQ(slot_text(1), "2 0 nightly newpending 4 1000 none a");
    EXPECT_EQ(slot_text(2), "2 2 other zovmnt 3 100 g a");
}

TEST_F(MountHost, Windows2000RefusesJobsPastTheVolumeLimitAndLunsPastMaxLun) {
    boot("nt5");
    std::string verified;
    write_mnt("1700000000\nharddiskvolume 253\n");
    EXPECT_EQ(mount_verify(mount_request("3 4 5 ", "1 1 1 ", ""), verified),
              "REBOOT REQUIRED - job will exceed harddiskvolume 255");
    EXPECT_EQ(verified, "");
    EXPECT_FALSE(mount_slots[1].in_use());
    write_mnt("1700000000\nharddiskvolume 252\n");
    EXPECT_EQ(mount_verify(mount_request("3 4 5 ", "1 1 1 ", ""), verified), "");
    EXPECT_EQ(verified, "3 4 5 ");

    max_lun = 7;
    std::filesystem::remove(bin + "zov.mnt");
    EXPECT_EQ(mount_verify(mount_request("6 7 ", "1 1 ", "d7"), verified), "- (LUN > maxlun) CANNOT BE MOUNTED ON AN NT HOST");
    EXPECT_EQ(verified, "6 ");
    EXPECT_FALSE(mount_slots[2].in_use());
}

TEST_F(MountHost, MountFailsWithoutALetterAndOnALetterInUse) {
    for (const char* os : {"nt4", "nt5"}) {
        boot(os);
        std::string verified;
        ASSERT_EQ(mount_verify(mount_request("3 ", "100 ", ""), verified), "");
        const long long before = clock.slept;
        EXPECT_EQ(mount_replica("nightly", "", 3, 100), "drive letter not specified") << os;
        EXPECT_EQ(clock.slept, before) << os;  // before any rescan
        EXPECT_EQ(mount_replica("nightly", "c", 3, 100),
                  std::string(os) == "nt4" ? "drive letter already in use" : "mount: drive letter already in use");
        // Only a letter a to z: anything else would become a device name of the host.
        const std::size_t names = devices().dos_names.size();
        for (const char* letter : {"gh", "1", "../x", "physicaldrive0"}) {
            EXPECT_EQ(mount_replica("nightly", letter, 3, 100), std::string("drive letter not valid: ") + letter)
                << os;
        }
        EXPECT_EQ(clock.slept, before) << os;
        EXPECT_EQ(devices().dos_names.size(), names) << os;
    }
    EXPECT_EQ(mount_replica("nightly", "g", 9, 100), "could not identify mount port");
}

TEST_F(MountHost, MountVerifyAddsAnOffsetAndTheVolumeCountWithoutOverflow) {
    for (const char* os : {"nt4", "nt5"}) {
        boot(os);
        std::string verified;
        EXPECT_EQ(mount_verify(mount_request("5 ", "100 ", "d5", 2147483647), verified), "") << os;
        EXPECT_EQ(verified, "5 ") << os;
    }
    // The volume count of a zov.mnt that someone else wrote.
    write_mnt("1700000000\nharddiskvolume 2147483647\n");
    std::string verified;
    EXPECT_EQ(mount_verify(mount_request("5 ", "100 ", ""), verified), "REBOOT REQUIRED - job will exceed harddiskvolume 255");
}

// The scan files lie where others can write: a zovfs.sem that is a FIFO is
// no signal (and is not waited on for ever), a zovfs.out that is a link is
// not read.
TEST_F(MountHost, ScanFilesThatAreNoRegularFilesAreNotRead) {
    boot("nt5");
    test::write_file(dir / "elsewhere",
                     "\ninformation for scsi2:\n\n      0   0    3    y    rqxcorp rqx80           v86p \n");
    test::write_file(bin + "zovfs", "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nln -s ../elsewhere zovfs.out\n"
                                    "mkfifo zovfs.sem\n");
    std::filesystem::permissions(bin + "zovfs", std::filesystem::perms::owner_all);
    std::string text = "stale";
    EXPECT_EQ(do_forcescan(text), 1);
    EXPECT_EQ(text, "");
    EXPECT_NE(log().find("timeout waiting for zovfs"), std::string::npos) << log();
    EXPECT_EQ(test::read_file(dir / "elsewhere").find("\ninformation"), 0u);
}

// The wait for zovfs.sem ends when zovfs writes it, not at the next of its
// once-a-second looks: with a clock whose seconds pass at once, only a wait
// that wakes on the file finds it before the 60 looks are spent.
TEST_F(MountHost, TheWaitForZovfsEndsWhenItsSignalIsWritten) {
    struct ChangeClock : platform::Clock {
        void sleep_seconds(int) override {}
        std::chrono::milliseconds wait_readable(int fd, std::chrono::milliseconds most) override {
            pollfd waiting = {fd, POLLIN, 0};
            return ::poll(&waiting, 1, static_cast<int>(test::patience().count())) > 0 ? std::chrono::milliseconds(1)
                                                                                         : most;
        }
    } changes;
    platform::set_clock(&changes);
    boot("nt5");
    test::write_file(bin + "zovfs", "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nsleep 0.3\necho scanned > zovfs.out\n"
                                    "echo > zovfs.sem\n");
    std::filesystem::permissions(bin + "zovfs", std::filesystem::perms::owner_all);
    std::string text;
    EXPECT_EQ(do_forcescan(text), 1);
    platform::set_clock(&clock);
    EXPECT_EQ(text, "scanned\n");
    EXPECT_EQ(log().find("timeout waiting for zovfs"), std::string::npos) << log();
}

TEST_F(MountHost, Windows2000MountsTheNewLunUnderTheRequestedLetter) {
    boot("nt5");
    std::string verified;
    ASSERT_EQ(mount_verify(mount_request("3 ", "100 ", "d1"), verified), "");
    present({{3, "D3"}});
    EXPECT_EQ(mount_replica("nightly", "g", 3, 100), "") << log();
    EXPECT_EQ(slot_text(1), "2 0 nightly zovmnt 3 100 g a");
    EXPECT_NE(log().find("renaming d to g"), std::string::npos) << log();
    std::string error;
    platform::SimHostDevices d = devices();
    const platform::SimDisk* disk = platform::disk_of_letter(d, "g", error);
    ASSERT_NE(disk, nullptr) << error;
    EXPECT_EQ(disk->unit, "D3");
    EXPECT_EQ(platform::disk_of_letter(d, "d", error), nullptr);
    EXPECT_EQ(highest_harddisk_volume, 2);
    EXPECT_NE(mnt().find("harddiskvolume 2\n"), std::string::npos);
    EXPECT_NE(mnt().find("2 0 nightly zovmnt 3 100 g a\n"), std::string::npos) << mnt();

    // Dismount, the unit deleted, and the wait until its LUN has gone.
    EXPECT_EQ(dismount_job("nightly"), "");
    EXPECT_EQ(slot_text(1), "2 0 none free 3 100 none a");
    EXPECT_EQ(dismounted_luns, "2 3 0 ");
    EXPECT_EQ(platform::disk_of_letter(devices(), "g", error), nullptr);
    present({});
    EXPECT_EQ(forcescan_deleted(), "");
    EXPECT_EQ(devices().disks.size(), 1u);
}

TEST_F(MountHost, Nt4DefinesTheDiskAndItsLetterItself) {
    boot("nt4");
    std::string verified;
    ASSERT_EQ(mount_verify(mount_request("3 ", "100 ", "d1"), verified), "");
    EXPECT_EQ(slot_text(1), "2 1 nightly newpending 3 100 none a");
    present({{3, "D3"}});
    EXPECT_EQ(mount_replica("nightly", "g", 3, 100), "") << log();
    EXPECT_EQ(slot_text(1), "2 1 nightly zovmnt 3 100 g a");
    std::string error;
    platform::SimHostDevices d = devices();
    const platform::SimDisk* disk = platform::disk_of_letter(d, "g", error);
    ASSERT_NE(disk, nullptr) << error;
    EXPECT_EQ(disk->number, 1);
    EXPECT_EQ(disk->unit, "D3");

    EXPECT_EQ(dismount_job("nightly"), "");
    EXPECT_EQ(slot_text(1), "2 1 none free 3 100 none a");
    d = devices();
    EXPECT_EQ(platform::disk_of_letter(d, "g", error), nullptr);
    EXPECT_EQ(std::count_if(d.dos_names.begin(), d.dos_names.end(),
                            [](const platform::SimDosName& n) { return n.name == "physicaldrive1"; }),
              0);
    const long long before = clock.slept;
    EXPECT_EQ(forcescan_deleted(), "");  // nothing to wait for on NT 4
    EXPECT_EQ(clock.slept, before);
}

TEST_F(MountHost, DismountReleasesTheReservationsOfEveryJob) {
    boot("nt5");
    mount_slots[1] = MountSlot{2, 0, "b", "pending", 4, 10, "none", "a"};
    mount_slots[2] = MountSlot{2, 0, "b", "newpending", 5, 10, "none", "a"};
    mount_slots[3] = MountSlot{2, 0, "b", "zovmnt", 6, 10, "q", "a"};
    EXPECT_EQ(dismount_job("a"), "");
    EXPECT_EQ(slot_text(1), "2 0 none free 4 10 none a");
    EXPECT_FALSE(mount_slots[2].in_use());
    EXPECT_EQ(slot_text(3), "2 0 b zovmnt 6 10 q a");
}

TEST_F(MountHost, ForcescanWaitsOnlyForDeletedLunsBelowEight) {
    boot("nt5");
    EXPECT_EQ(forcescan_deleted(), "");  // nothing dismounted: one rescan
    present({{9, "D9"}, {3, "D3"}});
    dismounted_luns = "2 9 1 ";
    EXPECT_EQ(forcescan_deleted(), "");  // LUN 9 is never waited for
    dismounted_luns = "2 3 2 ";
    EXPECT_EQ(forcescan_deleted(), "deleted LUN did not go away");
    EXPECT_EQ(test::occurrences(log(), "dismount scan attempt"), 12 + 2);
}

TEST(VerifyNewLun, ReadsTheAdaptersSectionOfTheScanReport) {
    const std::string report =
        "\ninformation for scsi0:\n\n      0   0    0    y    local   bootdisk        0001 \n\n"
        "\ninformation for scsi2:\n\n     bus tid lun claimed  vendor     product      fw \n"
        "      0   0    0    n    rqxcorp rqx80ccl        v86p \n"
        "      0   0    3    y    rqxcorp rqx80           v86p \n"
        "      0   0    4    n    rqxcorp rqx80           v86p \n"
        "      0   0    5    y    rqxcorp rqx60           v86p \n\n"
        "\ninformation for scsi3:\n\n      0   0    6    y    rqxcorp rqx80           v86p \n";
    struct Case {
        int port, lun, found;
    } cases[] = {{2, 3, 1}, {2, 4, 0}, {2, 5, 1}, {2, 0, 0}, {2, 6, 0}, {3, 6, 1}, {7, 3, 0}, {0, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(verify_new_lun(report, c.port, c.lun), c.found) << c.port << " " << c.lun;
}

}  // namespace
}  // namespace zov
