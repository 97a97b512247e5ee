// Jobs with a mount host of either flavour, on the fault suite's stand,
// where the mount host's state is not what the service made: a full slot
// table, a zov.mnt damaged by hand, a unit the service did not make
// presented to the host. Each job fails before its split with the reason,
// or mounts the right data; the host's system drive survives everything.
#include <gtest/gtest.h>

#include <string>

#include "fault_stand.h"

namespace zov::faults {
namespace {

const std::string complete = "Job complete!\n";

class MountHostJobs : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_EQ(stand.start(), "");
        if (nt4()) {
            // The same host booted as NT 4: the service on it starts again.
            ASSERT_EQ(stand.mh->stop(), 0);
            ASSERT_EQ(stand.cli("sim host mh os=nt4 adapter=10000000C920A7DB:2"), "");
            ASSERT_TRUE(stand.restart_client(*stand.mh)) << stand.logs();
            ASSERT_NE(stand.mh->log().find("OS version 4.0"), std::string::npos) << stand.mh->log();
        }
        ASSERT_TRUE(system_drive_there());
    }

    bool nt4() const { return std::string(GetParam()) == "nt4"; }

    // C: on the boot disk, and on NT 4 its raw name as well.
    bool system_drive_there() const {
        const std::string devices = stand.picture().devices;
        const bool raw = !nt4() || devices.find("  PhysicalDrive0 \\Device\\Harddisk0\\Partition0\n") != std::string::npos;
        EXPECT_NE(devices.find("  Disk 0: boot port 0"), std::string::npos) << devices;
        EXPECT_NE(devices.find("\n  C: disk 0\n"), std::string::npos) << devices;
        EXPECT_TRUE(raw) << devices;
        return raw && devices.find("\n  C: disk 0\n") != std::string::npos;
    }

    std::string mnt_path() const { return stand.mh->installation().bin() + "zov.mnt"; }

    FaultStand stand;
};

// Every slot of the mount host in use: the job fails at the mount host's
// reservation, before it touches the array.
TEST_P(MountHostJobs, AFullSlotTableFailsTheJobBeforeTheArrayIsTouched) {
    std::string file = "9999999999\nharddiskvolume 0\n";
    for (int i = 1; i < 128; ++i) {
        file += "2 " + std::to_string(i) + " other zovmnt " + std::to_string(100 + i) + " 1 none this\n";
    }
    test::write_file(mnt_path(), file);
    const Picture before = stand.picture();
    const JobSpec spec{"full", "D1", "clone", "E:", false};
    std::string error;
    stand.save(spec, error);
    ASSERT_EQ(error, "");
    const std::string status = stand.run("script " + spec.job());
    EXPECT_EQ(status.rfind("Job error: ", 0), 0) << status;
    EXPECT_NE(status.find("no mount slot for lun"), std::string::npos) << status << stand.logs();
    EXPECT_EQ(stand.picture().array, before.array) << stand.logs();
    EXPECT_TRUE(system_drive_there());
}

// A replica mounted, then its line in zov.mnt damaged by hand (its letter
// made the system drive's, or its disk number the boot disk's) and the
// mount host started again: the undo takes the replica away and C: stays.
TEST_P(MountHostJobs, ADamagedZovMntNeverCostsTheSystemDrive) {
    const JobSpec spec{"damaged", "D1", "clone", "E:", false};
    std::string error;
    stand.save(spec, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(stand.run("script " + spec.job()), complete) << stand.logs();
    EXPECT_EQ(stand.letter_data("E"), stand.data("D1"));

    std::string mnt = test::read_file(mnt_path());
    const std::size_t line = mnt.find(" " + spec.job() + " zovmnt ");
    ASSERT_NE(line, std::string::npos) << mnt;
    const std::size_t start = mnt.rfind('\n', line) + 1;
    const std::size_t end = mnt.find('\n', line);
    std::string words = mnt.substr(start, end - start);
    if (nt4()) {
        words.replace(words.find(' ') + 1, words.find(' ', words.find(' ') + 1) - words.find(' ') - 1, "0");
    } else {
        words.replace(words.rfind(" e "), 3, " c ");
    }
    mnt.replace(start, end - start, words);
    ASSERT_EQ(stand.mh->stop(), 0);
    test::write_file(mnt_path(), mnt);
    ASSERT_TRUE(stand.restart_client(*stand.mh)) << stand.logs();

    EXPECT_EQ(stand.run("script undo_" + spec.job()), complete) << stand.logs();
    EXPECT_TRUE(system_drive_there()) << words << "\n" << stand.logs();
    EXPECT_EQ(stand.letter_data("E"), "") << stand.picture().devices;
}

// A unit the service did not make is presented to the mount host too. On
// Windows 2000 the replica is found by its address and mounted; NT 4 would
// put the other unit's disk under the letter, so its mount fails naming
// both addresses. The other unit keeps its data and names either way.
TEST_P(MountHostJobs, AForeignUnitPresentedToTheHostIsNeverMountedForTheReplica) {
    for (const char* command : {"init DISK40100", "add unit D4 DISK40100", "set D4 disable_access=all",
                                "set D4 enable_access=MH1"}) {
        EXPECT_EQ(stand.cli(command), "\r\n") << command;
    }
    stand.cli("sim write D4 somebody else's data");
    const JobSpec spec{"foreign", "D1", "clone", "E:", false};
    std::string error;
    stand.save(spec, error);
    ASSERT_EQ(error, "");
    const std::string status = stand.run("script " + spec.job());
    if (nt4()) {
        EXPECT_EQ(status.rfind("Job error: ", 0), 0) << status;
        EXPECT_NE(status.find("mount: disk 1 is at port 2 lun 4, not at the slot's port 2 lun"), std::string::npos)
            << status << stand.logs();
        EXPECT_EQ(stand.letter_data("E"), "");
    } else {
        EXPECT_EQ(status, complete) << stand.logs();
        EXPECT_EQ(stand.letter_data("E"), stand.data("D1"));
    }
    EXPECT_EQ(stand.run("script undo_" + spec.job()), complete) << stand.logs();
    EXPECT_TRUE(system_drive_there());
    EXPECT_EQ(stand.data("D4"), "somebody else's data");
    if (!nt4()) {
        EXPECT_EQ(stand.letter_data("D"), "somebody else's data") << stand.picture().devices;  // its own letter
    }
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, MountHostJobs, ::testing::Values("nt5", "nt4"));

}  // namespace
}  // namespace zov::faults
