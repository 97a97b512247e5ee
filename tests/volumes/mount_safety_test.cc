// What a mount host must never do, whatever the host presents or zov.mnt
// says: put another unit's data under a replica's letter, take away the
// system drive or a disk that is not the replica, reserve one LUN twice,
// pass a full slot table in silence, or flood the log with a damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/run_state.h"
#include "volumes/mount_commands.h"
#include "volumes/mount_slots.h"
#include "volumes_fixture.h"

namespace zov {
namespace {

using test::MountHost;

using test::mount_request;

int dos_names_named(const platform::SimHostDevices& d, const std::string& name) {
    return static_cast<int>(std::count_if(d.dos_names.begin(), d.dos_names.end(), [&](const platform::SimDosName& n) {
        std::string lower = n.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        return lower == name;
    }));
}

// The system drive and the boot disk's raw name are there and point at the boot disk.
void expect_system_drive(platform::SimHostDevices d, const std::string& os) {
    std::string error;
    const platform::SimDisk* c = platform::disk_of_letter(d, "c", error);
    ASSERT_NE(c, nullptr) << os << ": " << error;
    EXPECT_FALSE(c->san) << os;
    EXPECT_EQ(c->number, 0) << os;
    if (os == "nt4") {
        EXPECT_EQ(dos_names_named(d, "physicaldrive0"), 1) << os;
    }
}

// A unit that the service did not make is presented to the host as well
// (it takes the disk number NT 4 expected for the replica). Windows 2000
// finds the replica by its address; NT 4 refuses the mount, naming both
// addresses, and leaves the other unit's names alone, as the undo does.
TEST_F(MountHost, AForeignUnitIsNeverMountedUnderTheReplicasLetter) {
    for (const char* os : {"nt4", "nt5"}) {
        present({});
        boot(os);
        std::filesystem::remove(bin + "zov.mnt");
        std::string verified;
        ASSERT_EQ(mount_verify(mount_request("9 ", "100 "), verified), "") << os;
        ASSERT_EQ(verified, "9 ") << os;
        present({{4, "D4"}, {9, "D9"}});
        const std::string answer = mount_replica("nightly", "g", 9, 100);
        std::string error;
        platform::SimHostDevices d = devices();
        const platform::SimDisk* g = platform::disk_of_letter(d, "g", error);
        if (std::string(os) == "nt5") {
            EXPECT_EQ(answer, "") << log();
            ASSERT_NE(g, nullptr) << error;
            EXPECT_EQ(g->unit, "D9");
        } else {
            EXPECT_EQ(answer, "mount: disk 1 is at port 2 LUN 4, not at the slot's port 2 LUN 9") << log();
            EXPECT_EQ(g, nullptr);
            EXPECT_EQ(dos_names_named(d, "physicaldrive1"), 0);
            EXPECT_EQ(slot_text(1), "2 1 nightly newpending 9 100 none a");
        }
        const std::size_t names = d.dos_names.size();
        EXPECT_EQ(dismount_job("nightly"), "") << os;
        d = devices();
        EXPECT_EQ(d.dos_names.size(), names - (std::string(os) == "nt5" ? 1 : 0)) << os;
        expect_system_drive(d, os);
    }
}

// zov.mnt damaged by hand: a mounted line whose letter is the system
// drive's, whose disk number is the boot disk's, or whose letter is no
// letter. The rebuild leaves out what it can tell, the dismount touches no
// device that is not at the slot's port and LUN, and C: survives.
TEST_F(MountHost, ADamagedZovMntNeverCostsTheSystemDrive) {
    struct Case {
        const char* name;
        const char* os;
        const char* line;
    } cases[] = {
        {"letter c (2000)", "nt5", "2 1 nightly zovmnt 3 100 c a\n"},
        {"letter c, LUN not there (2000)", "nt5", "2 1 nightly zovmnt 9 100 c a\n"},
        {"disk 0 (NT 4)", "nt4", "2 0 nightly zovmnt 3 100 g a\n"},
        {"disk 0, letter c (NT 4)", "nt4", "2 0 nightly zovmnt 3 100 c a\n"},
        {"boot disk's address (NT 4)", "nt4", "0 0 nightly zovmnt 0 100 c a\n"},
        {"no letter (2000)", "nt5", "2 1 nightly zovmnt 3 100 ..\\x a\n"},
    };
    for (const Case& c : cases) {
        present({{3, "D3"}});
        boot(c.os);
        write_mnt(std::string("1700000000\nharddiskvolume 1\n") + c.line);
        rebuild_mount_slots(false);  // a start of the service
        EXPECT_EQ(dismount_job("nightly"), "") << c.name;
        expect_system_drive(devices(), c.os);
        for (const MountSlot& s : mount_slots) EXPECT_NE(s.job, "nightly") << c.name;
    }
    EXPECT_NE(log().find("its letter is no drive letter: 2 1 nightly zovmnt 3 100 ..\\x a"), std::string::npos)
        << log();
    // NT 4: the replica's line goes to the disk that is at its address.
    EXPECT_NE(log().find("zov.mnt: disk 0 is at port 0 LUN 0, not at the mounted slot's port 2 LUN 3; the line goes "
                         "to disk 1"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("not at the mounted slot's port 0 LUN 0; line left out"), std::string::npos) << log();

    // A table that a damaged file gave the service before the check: the
    // dismount itself refuses.
    boot("nt5");
    rebuild_mount_slots(false);
    mount_slots[1] = MountSlot{2, 1, "nightly", "zovmnt", 9, 100, "c", "a"};
    EXPECT_EQ(dismount_job("nightly"), "");
    expect_system_drive(devices(), "nt5");
    EXPECT_NE(log().find("c: is at port 0 LUN 0, not at the slot's port 2 LUN 9"), std::string::npos) << log();
    EXPECT_FALSE(mount_slots[1].in_use());
    boot("nt4");
    rebuild_mount_slots(false);
    mount_slots[0] = MountSlot{0, 0, "nightly", "zovmnt", 0, -1, "c", "a"};
    EXPECT_EQ(dismount_job("nightly"), "");
    expect_system_drive(devices(), "nt4");
    EXPECT_NE(log().find("port 0 is none of the host's adapters"), std::string::npos) << log();
}

// Every slot in use: Windows 2000 says so, as NT 4 does, so the job ends
// before it touches the array.
TEST_F(MountHost, AFullSlotTableRefusesTheReservation) {
    for (const char* os : {"nt4", "nt5"}) {
        boot(os);
        std::string file = "1700000000\nharddiskvolume 0\n";
        for (int i = 1; i < mount_slot_count; ++i) {
            file += "2 " + std::to_string(i) + " other zovmnt " + std::to_string(100 + i) + " 1 none a\n";
        }
        write_mnt(file);
        std::string verified;
        EXPECT_EQ(mount_verify(mount_request("3 ", "100 "), verified), "no mount slot for LUN 3") << os;
        EXPECT_EQ(verified, "") << os;
    }
}

// The clash check runs its first pass also for a LUN above max_lun.
TEST_F(MountHost, ALunAboveMaxLunIsStillCheckedForClashes) {
    max_lun = 100;
    boot("nt4");
    std::string verified;
    EXPECT_EQ(mount_verify(mount_request("120 120 ", "1 1 "), verified), "");
    EXPECT_EQ(verified, "120 121 ");
    EXPECT_EQ(mount_verify(mount_request("120 ", "1 ", "d120"), verified), "");
    EXPECT_EQ(verified, "121 ");
    boot("nt5");
    EXPECT_EQ(mount_verify(mount_request("120 ", "1 ", "d120 d121"), verified),
              "- (LUN > maxlun) CANNOT BE MOUNTED ON AN NT HOST");
}

// A zov.mnt of megabytes of rubbish costs a few log lines per rebuild, none
// with its control bytes; a file written with CR LF line ends reads as one
// of this boot.
TEST_F(MountHost, ADamagedZovMntIsSummedUpAndCrLfLineEndsRead) {
    boot("nt5");
    std::string file = "1700000000\nharddiskvolume 0\n";
    while (file.size() < (7u << 20)) file += "\x1b[2J\x1b]0;owned\x07 rubbish line\n";
    write_mnt(file);
    rebuild_mount_slots(false);
    const std::string text = log();
    EXPECT_LE(test::occurrences(text, "\n"), 8) << text.substr(0, 2000);
    EXPECT_NE(text.find("more lines left out"), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);

    present({{3, "D3"}});
    boot("nt5");  // disk 1 is D3, lettered d
    write_mnt("1700000000\r\nharddiskvolume 5\r\n2 1 nightly zovmnt 3 2048 d a\r\n2 2 none free 4 100 none a\r\n");
    rebuild_mount_slots(false);
    EXPECT_EQ(highest_harddisk_volume, 5);  // not stale
    EXPECT_EQ(slot_text(1), "2 1 nightly zovmnt 3 2048 d a");
    EXPECT_EQ(slot_text(2), "2 2 none free 4 100 none a");  // a stale file would drop it
}

}  // namespace
}  // namespace zov
