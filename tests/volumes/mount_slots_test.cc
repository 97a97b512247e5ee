// The mount slot table: its rebuild from the host and zov.mnt (stale and
// same-boot rules, NT 4 and Windows 2000 placement, the adapter ports), the
// file it writes, and the drive letters in use.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/run_state.h"
#include "dskvol/dskvol.h"
#include "volumes/mount_slots.h"
#include "volumes_fixture.h"

namespace zov {
namespace {

using test::MountHost;

TEST(AdapterPorts, ComeFromTheDigitsOfTheAdapterNames) {
    struct Case {
        const char* wwids;
        std::vector<int> ports;
    } cases[] = {
        {"10000000c920a7db_Scsi2:&", {2}},
        {"10000000c920a7db_host3&10000000c920a7dc_host12&", {3, 12}},
        {"10000000c920a7db_scsi0:&", {0}},
        {"10000000c920a7db_lpfc&", {0}},  // a name without digits
        {"none_0", {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(adapter_ports(c.wwids), c.ports) << c.wwids;
}

TEST_F(MountHost, RebuildTakesTheHostsDisksWithTheirAddressesAndLetters) {
    present({{1, "D1"}, {2, "D2"}});
    boot("nt5");  // disk 0 local (C:), disks 1 and 2 on port 2 (D:, E:)
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(0), "0 0 none boot 0 -1 c u");  // not on a Fibre Channel adapter
    EXPECT_EQ(slot_text(1), "2 1 none boot 1 0 d u");
    EXPECT_EQ(slot_text(2), "2 2 none boot 2 0 e u");
    EXPECT_FALSE(mount_slots[3].in_use());
    EXPECT_EQ(mnt(),
              "1700000000\nharddiskvolume 0\n0 0 none boot 0 -1 c u\n2 1 none boot 1 0 d u\n"
              "2 2 none boot 2 0 e u\n");
    EXPECT_FALSE(std::filesystem::exists(bin + "zov.mnt.new"));
}

TEST_F(MountHost, AStaleFileKeepsOnlyItsMountedDisksAfterTheHostsDisks) {
    boot("nt5");
    write_mnt("1600000000\nharddiskvolume 40\n"
              "0 0 none boot 0 -1 none u\n"
              "2 7 nightly zovmnt 3 2048 f a\n"
              "2 8 nightly free 4 2048 none a\n"
              "2 9 other pending 5 100 none a\n"
              "2 10 other newpending 6 100 none a\n"
              "2 11 weekly zovmnt 7 4096 none b\n");
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(0), "0 0 none boot 0 -1 c u");
    EXPECT_EQ(slot_text(1), "2 1 nightly zovmnt 3 2048 f a");  // dnum: its slot, no disk of that number
    EXPECT_EQ(slot_text(2), "2 2 weekly zovmnt 7 4096 none b");
    EXPECT_FALSE(mount_slots[3].in_use());
    EXPECT_EQ(highest_harddisk_volume, 0);
}

TEST_F(MountHost, AReplicaMountedWhenTheHostStartedKeepsItsSlotAndIsNoBootDisk) {
    present({{3, "D7"}});
    for (const char* os : {"nt5", "nt4"}) {
        boot(os);  // disk 0 local, disk 1 the replica D7 on port 2, LUN 3
        // Written before the restart (a stale file after a reboot, too).
        write_mnt("1600000000\nharddiskvolume 0\n0 0 none boot 0 -1 c u\n2 1 nightly zovmnt 3 2048 f a\n");
        rebuild_mount_slots(false);
        EXPECT_EQ(slot_text(1), "2 1 nightly zovmnt 3 2048 d a") << os;  // the letter the host gave it
        EXPECT_FALSE(mount_slots[2].in_use()) << os << ": " << slot_text(2);
    }
}

TEST_F(MountHost, WithinOneBootNt4KeepsDiskNumbersAndFreesReservations) {
    boot("nt4", 2);
    write_mnt("1700000000\nharddiskvolume 40\n"
              "2 3 other pending 5 100 g a\n"
              "2 4 other newpending 6 100 none a\n"
              "2 6 nightly zovmnt 3 2048 f a\n");
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(0), "0 0 none boot 0 -1 c u");
    EXPECT_EQ(slot_text(1), "0 1 none boot 0 -1 none u");
    EXPECT_FALSE(mount_slots[2].in_use());
    EXPECT_EQ(slot_text(3), "2 3 none free 5 100 none a");
    EXPECT_FALSE(mount_slots[4].in_use());
    EXPECT_EQ(slot_text(6), "2 6 nightly zovmnt 3 2048 f a");
    EXPECT_EQ(highest_harddisk_volume, 40);

    // Windows 2000 within one boot places the same lines after the disks.
    boot("nt5", 2);
    write_mnt("1700000000\nharddiskvolume 40\n2 3 other pending 5 100 g a\n2 6 nightly zovmnt 3 2048 f a\n");
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(2), "2 2 none free 5 100 none a");
    EXPECT_EQ(slot_text(3), "2 3 nightly zovmnt 3 2048 f a");
    EXPECT_EQ(highest_harddisk_volume, 40);
}

TEST_F(MountHost, LinesThatDoNotReadAreSkippedAndLogged) {
    boot("nt5");
    write_mnt("1700000000\nharddiskvolume x\n"
              "2 7 nightly zovmnt\n"
              "two 7 nightly zovmnt 3 2048 f a\n"
              "\n"
              "2 7 nightly zovmnt 3 2048 f a\n");
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(1), "2 1 nightly zovmnt 3 2048 f a");
    EXPECT_FALSE(mount_slots[2].in_use());
    EXPECT_EQ(test::occurrences(log(), "zov.mnt: line skipped"), 2) << log();
    EXPECT_NE(log().find("does not read as a mount slot: two 7 nightly"), std::string::npos) << log();
    EXPECT_EQ(highest_harddisk_volume, 0);
}

TEST_F(MountHost, AMissingFirstLineMakesTheFileStaleAndAMissingFileGivesTheBootSlots) {
    boot("nt5");
    write_mnt("boot?\n2 7 nightly free 3 2048 none a\n2 8 nightly zovmnt 4 2048 f a\n");
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(1), "2 1 nightly zovmnt 4 2048 f a");
    EXPECT_FALSE(mount_slots[2].in_use());

    std::filesystem::remove(bin + "zov.mnt");
    rebuild_mount_slots(false);
    EXPECT_FALSE(mount_slots[1].in_use());
    EXPECT_EQ(mnt(), "1700000000\nharddiskvolume 0\n0 0 none boot 0 -1 c u\n");
    EXPECT_EQ(clock.slept, 0);  // a file that is not there is not waited for
}

TEST_F(MountHost, KeptLinesPastTheLastSlotAreLoggedAndLeftOut) {
    boot("nt5");
    std::string file = "1700000000\nharddiskvolume 3\n";
    for (int i = 0; i < 200; ++i) file += "2 " + std::to_string(i) + " job" + std::to_string(i) + " zovmnt 1 1 none a\n";
    write_mnt(file);
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(127), "2 127 job126 zovmnt 1 1 none a");
    // The first few are logged as they read, the rest counted in one line.
    EXPECT_EQ(test::occurrences(log(), "line left out"), 5) << log();
    EXPECT_NE(log().find("zov.mnt: no mount slot 128 for it, line left out: 2 127 job127 zovmnt"), std::string::npos)
        << log();
    EXPECT_NE(log().find("zov.mnt: 68 more lines left out"), std::string::npos) << log();

    // NT 4 within one boot: a disk number past the table is left out the same way.
    boot("nt4");
    write_mnt("1700000000\nharddiskvolume 3\n2 130 late zovmnt 1 1 none a\n2 5 early zovmnt 1 1 none a\n");
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(5), "2 5 early zovmnt 1 1 none a");
    EXPECT_NE(log().find("zov.mnt: no mount slot 130 for it, line left out: 2 130 late"), std::string::npos);
}

TEST_F(MountHost, WrittenSlotsNameTheirMissingJobLetterAndController) {
    boot("nt5");
    mount_slots[4] = MountSlot{2, 4, "", "free", 3, 10, "", ""};
    mount_slots[5] = MountSlot{2, 5, "Nightly", "zovmnt", 4, 10, "g", "a"};
    highest_harddisk_volume = 9;
    write_mnt_file();
    EXPECT_EQ(mnt(), "1700000000\nharddiskvolume 9\n2 4 none free 3 10 none u\n2 5 nightly zovmnt 4 10 g a\n");
    EXPECT_EQ(mount_slots[4].job, "none");

    // A zov.mnt that cannot be replaced is logged and the old one stays.
    std::filesystem::create_directory(bin + "zov.mnt.new");
    test::write_file(bin + "zov.mnt.new/in the way", "");
    write_mnt_file();
    EXPECT_NE(log().find("cannot write zov.mnt"), std::string::npos);
    EXPECT_EQ(mnt(), "1700000000\nharddiskvolume 9\n2 4 none free 3 10 none u\n2 5 nightly zovmnt 4 10 g a\n");
}

TEST_F(MountHost, ZovMntIsNeitherReadNorWrittenThroughALinkAndAFifoIsNotWaitedOn) {
    boot("nt5");
    const std::string victim = dir / "victim";
    const std::string slots = "1700000000\nharddiskvolume 3\n2 4 nightly zovmnt 1 1 g a\n";
    test::write_file(victim, slots);

    // A link under the name of the new file: removed, not written through.
    std::filesystem::create_symlink(victim, bin + "zov.mnt.new");
    write_mnt_file();
    EXPECT_EQ(test::read_file(victim), slots);
    EXPECT_EQ(mnt(), "1700000000\nharddiskvolume 0\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bin + "zov.mnt.new")));

    // zov.mnt itself a link: not read, and replaced by a file of its own.
    std::filesystem::remove(bin + "zov.mnt");
    std::filesystem::create_symlink(victim, bin + "zov.mnt");
    rebuild_mount_slots(false);
    EXPECT_FALSE(mount_slots[1].in_use());
    EXPECT_NE(log().find("zov.mnt not read: a symbolic link"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::is_symlink(bin + "zov.mnt"));
    EXPECT_EQ(test::read_file(victim), slots);

    // A FIFO: refused at once (opening it would wait for a writer forever).
    std::filesystem::remove(bin + "zov.mnt");
    ASSERT_EQ(mkfifo((bin + "zov.mnt").c_str(), 0600), 0);
    rebuild_mount_slots(false);
    EXPECT_NE(log().find("zov.mnt not read: not a regular file"), std::string::npos) << log();
    EXPECT_EQ(mnt(), "1700000000\nharddiskvolume 0\n0 0 none boot 0 -1 c u\n");
}

TEST_F(MountHost, LettersInUseAndTheHighestVolumeNumber) {
    present({{1, "D1"}});
    boot("nt5");  // C: volume 1, D: volume 2
    std::string letters;
    int highest = 0;
    get_letters_used(letters, highest);
    EXPECT_EQ(letters, "c d ");
    EXPECT_EQ(highest, 2);
    highest = 12;
    get_letters_used(letters, highest);
    EXPECT_EQ(highest, 12);  // never lowered

    // A:, B:, C:, F: give "a b c f "; the rebuild gives letters only to c and f.
    char out[dskvol_report_size];
    removeVolume("d:", out);
    addVolume("a:", "\\Device\\Floppy0", out);
    addVolume("b:", "\\Device\\Floppy1", out);
    addVolume("f:", "\\Device\\HarddiskVolume2", out);
    get_letters_used(letters, highest);
    EXPECT_EQ(letters, "a b c f ");
    rebuild_mount_slots(false);
    EXPECT_EQ(slot_text(0), "0 0 none boot 0 -1 c u");
    EXPECT_EQ(slot_text(1), "2 1 none boot 1 0 f u");
}

TEST_F(MountHost, AHostWithoutFibreChannelAdaptersHasAnEmptyTable) {
    boot("nt5");
    host_wwids = "none_0";
    write_mnt("1700000000\nharddiskvolume 3\n2 4 nightly zovmnt 1 1 g a\n");
    rebuild_mount_slots(false);
    for (const MountSlot& s : mount_slots) EXPECT_FALSE(s.in_use());
    EXPECT_EQ(mnt(), "1700000000\nharddiskvolume 3\n2 4 nightly zovmnt 1 1 g a\n");
}

}  // namespace
}  // namespace zov
