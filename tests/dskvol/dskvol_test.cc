// Every export of the disk and volume library on a simulated host: the
// reports as callers read them, the status numbers, the error descriptions,
// and what the host's devices look like afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dskvol/dskvol.h"
#include "dskvol/error_description.h"
#include "platform/sim_devices.h"
#include "support/test_support.h"

namespace zov {
namespace {

const std::string wwid = "10000000c920a7db";

class Dskvol : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZOV_SAN_DIR", dir.path().c_str(), 1);
        setenv("ZOV_HOST_NAME", "hosta", 1);
    }
    void TearDown() override {
        unsetenv("ZOV_SAN_DIR");
        unsetenv("ZOV_HOST_NAME");
    }

    // The array presents `units` (LUN -> unit) to the adapter on port 2.
    void present(const std::vector<std::pair<int, std::string>>& units, bool ccl = true) {
        std::vector<platform::PresentedUnit> presented;
        for (const auto& [lun, unit] : units) presented.push_back({wwid, lun, true, 200000, unit});
        if (ccl) presented.push_back({wwid, 0, false, 0, ""});
        ASSERT_EQ(platform::write_presented_units(dir.path(), presented), "");
    }
    void boot(const std::string& os) {
        ASSERT_EQ(platform::boot_sim_host(dir.path(), "hosta", os, {{2, wwid}}, 1), "");
    }
    platform::SimHostDevices devices() {
        platform::SimHostDevices d;
        std::string error;
        EXPECT_TRUE(platform::read_sim_host(dir.path(), "hosta", d, error)) << error;
        return d;
    }

    char out[dskvol_report_size];
    test::TempDir dir;
};

TEST(ErrorDescription, NamesTheCodesOfTheTableAndNumbersTheOthers) {
    struct Case {
        int code;
        const char* description;
    } cases[] = {
        {2, " Error 2: ERROR_FILE_NOT_FOUND"},     {34, " Error 34: ERROR_WRONG_DISK"},
        {35, "35"},                                {36, " Error 36: ERROR_SHARING_BUFFER_EXCEEDED"},
        {72, " Error 72: ERROR_REDIR_PAUSED"},     {81, "81"},
        {87, " Error 87: ERROR_INVALID_PARAMETER"}, {100, " Error 100: "},
        {105, " Error 105: "},                     {124, " Error 124: "},
        {125, " Error 125: ERROR_NO_VOLUME_LABEL"}, {126, "126"},
        {0, "0"},                                  {999, "999"},
        {-1, "-1"},
    };
    for (const Case& c : cases) EXPECT_STREQ(dskvol::error_description(c.code), c.description) << c.code;
}

TEST_F(Dskvol, FailureReportsEndWithTheDescription) {
    boot("nt5");
    EXPECT_EQ(addVolume(nullptr, "\\Device\\HarddiskVolume1", out), 87);
    EXPECT_STREQ(out, "ADD VOLUME Failed:  Error 87: ERROR_INVALID_PARAMETER\n");
    EXPECT_EQ(addVolume("", "x", out), 87);
    EXPECT_EQ(removeVolume("q:", out), 2);
    EXPECT_STREQ(out, "REMOVE VOLUME Failed:  Error 2: ERROR_FILE_NOT_FOUND\n");
    EXPECT_EQ(getDeviceInfo("physicaldrive9", out), 2);
    EXPECT_STREQ(out, "DEVICE INFO: Could not get device information:  Error 2: ERROR_FILE_NOT_FOUND\n");
}

TEST_F(Dskvol, NamesAreAddedListedAndRemoved) {
    boot("nt5");
    EXPECT_EQ(addVolume("g:", "\\Device\\HarddiskVolume1", out), 0);
    EXPECT_STREQ(out, "ADD VOLUME g: Successful.\n");
    EXPECT_EQ(addDevice("physicaldrive7", "\\Device\\Harddisk0\\Partition0", out), 0);
    EXPECT_STREQ(out, "ADD DEVICE physicaldrive7 Successful.\n");
    EXPECT_EQ(displayInfo("g:", out), 0);
    EXPECT_STREQ(out, "Disk and Partition information for g:\\Device\\HarddiskVolume1\n");
    displayInfo(nullptr, out);
    EXPECT_STREQ(out, "C:\\Device\\HarddiskVolume1\nG:\\Device\\HarddiskVolume1\n");
    EXPECT_EQ(removeVolume("g:", out), 0);
    EXPECT_STREQ(out, "REMOVE VOLUME g: Successful.\n");
    EXPECT_EQ(removeDevice("physicaldrive7", out), 0);
    EXPECT_STREQ(out, "REMOVE DEVICE physicaldrive7 Successful.\n");
    EXPECT_EQ(displayInfo("g:", out), 2);
    EXPECT_STREQ(out, "DISPLAY VOLUME Failed:  Error 2: ERROR_FILE_NOT_FOUND\n");
    EXPECT_EQ(addDevice(nullptr, "x", out), 87);
    EXPECT_STREQ(out, "ADD DEVICE Failed:  Error 87: ERROR_INVALID_PARAMETER\n");
}

TEST_F(Dskvol, DeviceInfoOfAVolumeADiskAndEveryReadableDisk) {
    present({{1, "D1"}, {2, "D2"}, {3, "D3"}});
    boot("nt5");  // disks 0 (boot), 1, 2, 3
    EXPECT_EQ(getDeviceInfo("c:", out), 0);
    EXPECT_STREQ(out,
                 "\nDevice Information for c: (\\Device\\HarddiskVolume1)\n\n     Partition #1\n"
                 "     Signature = 0x5a000000\n     Starting Offset = 0x7e00\n     Partition Length = 4289518080\n");
    EXPECT_EQ(getDeviceInfo("physicaldrive1", out), 0);
    const std::string disk = out;
    EXPECT_EQ(disk.find("\nDevice Information for physicaldrive1 (\\Device\\Harddisk1\\Partition0)\n\n"
                        "     Number of partitions = 1\n     Signature = 0x"),
              0u)
        << disk;
    EXPECT_NE(disk.find("\n\n     Partition #1:\n        Starting Offset = 0x7e00\n"
                        "        Partition Length = 102367744\n\n"),
              std::string::npos)
        << disk;

    // Without a name: only the disks that open and read, here 0 and 3.
    removeDevice("physicaldrive1", out);
    removeDevice("physicaldrive2", out);
    EXPECT_EQ(getDeviceInfo(nullptr, out), 0);
    const std::string all = out;
    EXPECT_NE(all.find("Device Information for Disk0 (\\Device\\Harddisk0\\Partition0)"), std::string::npos) << all;
    EXPECT_NE(all.find("Device Information for Disk3 (\\Device\\Harddisk3\\Partition0)"), std::string::npos) << all;
    EXPECT_EQ(test::occurrences(all, "Device Information for Disk"), 2) << all;
}

TEST_F(Dskvol, ScsiAddressesOfDisksAndLetters) {
    present({{4, "D4"}});
    boot("nt5");
    EXPECT_EQ(getSCSIInfo("physicaldrive1", out), 0);
    EXPECT_STREQ(out, "Port 2\nPathId 0\nTargetId 0\nLun 4");
    EXPECT_EQ(getSCSIInfo("d:", out), 0);  // the host lettered the new volume D:
    EXPECT_STREQ(out, "Port 2\nPathId 0\nTargetId 0\nLun 4");
    EXPECT_EQ(getSCSIInfo("c:", out), 0);
    EXPECT_STREQ(out, "Port 0\nPathId 0\nTargetId 0\nLun 0");
    EXPECT_EQ(getSCSIInfo(nullptr, out), 87);
    EXPECT_STREQ(out, "GET SCSI Information Failed:  Error 87: ERROR_INVALID_PARAMETER\n");
    EXPECT_EQ(getSCSIInfo("x:", out), 2);
    EXPECT_STREQ(out, "GET SCSI INFO failed: Device may not exist:  Error 2: ERROR_FILE_NOT_FOUND\n");
    EXPECT_EQ(getSCSIInfo("scsi2:", out), 1);  // an adapter has no address of its own
    EXPECT_STREQ(out, "SCSI INFO: Could not get scsi information: 1\n");
}

TEST_F(Dskvol, DismountsWithAndWithoutRemovalOfTheLetter) {
    present({{1, "D1"}});
    boot("nt5");
    EXPECT_EQ(dismountVolume("d:", 1, out), 0);
    EXPECT_STREQ(out, "DISMOUNT VOLUME d: Successful.\nREMOVE VOLUME d: Successful.\n");
    EXPECT_EQ(displayInfo("d:", out), 2);
    EXPECT_EQ(dismountVolume("d:", 0, out), 2);
    EXPECT_STREQ(out, "DISMOUNT VOLUME failed: Device may not exist:  Error 2: ERROR_FILE_NOT_FOUND\n");
    EXPECT_EQ(dismountVolume("physicaldrive1", 0, out), 1);  // a disk takes no volume lock
    EXPECT_STREQ(out, "DISMOUNT VOLUME failed: Could not obtain lock:  Error 1: ERROR_INVALID_FUNCTION\n");
    EXPECT_EQ(dismountVolumeNoFlush("c:", 0, out), 0);
    EXPECT_STREQ(out, "DISMOUNT VOLUME c: Successful.\n");
    EXPECT_EQ(forcedDismountVolume("c:", 0, out), 0);
    EXPECT_STREQ(out, "FORCED DISMOUNT VOLUME c: Successful.\n");
    EXPECT_EQ(forcedDismountVolume("q:", 0, out), 2);
    EXPECT_STREQ(out, "DISMOUNT VOLUME failed: Device may not exist:  Error 2: ERROR_FILE_NOT_FOUND\n");
    EXPECT_EQ(forcedDismountVolumeNoFlush("q:", 0, out), 2);
    EXPECT_STREQ(out, "DISMOUNT VOLUME failed: Could not dismount device:  Error 2: ERROR_FILE_NOT_FOUND\n");
    addVolume("e:", "\\Device\\HarddiskVolume2", out);
    EXPECT_EQ(forcedDismountVolumeNoFlush("e:", 1, out), 0);
    EXPECT_STREQ(out, "FORCED DISMOUNT VOLUME e: Successful.\nREMOVE VOLUME e: Successful.\n");
}

TEST_F(Dskvol, Windows2000SeesANewLunAtTheRescanAndLosesItAtTheRescanAfterItGoes) {
    boot("nt5");
    present({{3, "D3"}});
    EXPECT_EQ(devices().disks.size(), 1u);  // nothing before a rescan
    EXPECT_EQ(forceScanDevices("scsi2:", out), 0);
    EXPECT_STREQ(out,
                 "\nInformation for scsi2:\n\n     Bus TID LUN Claimed  Vendor     Product      FW \n"
                 "     --- --- --- ------- +-------+---------------+---\n"
                 "      0   0    0    N    RQXCORP RQX80CCL        V86P \n"
                 "      0   0    3    Y    RQXCORP RQX80           V86P \n\n");
    platform::SimHostDevices d = devices();
    ASSERT_EQ(d.disks.size(), 2u);
    EXPECT_EQ(d.disks[1].lun, 3);
    EXPECT_EQ(d.volumes_since_boot, 2);
    std::string error;
    const platform::SimDisk* lettered = platform::disk_of_letter(d, "d", error);
    ASSERT_NE(lettered, nullptr) << error;
    EXPECT_EQ(lettered->unit, "D3");

    present({});
    EXPECT_EQ(devices().disks.size(), 2u);
    EXPECT_EQ(forceScanDevices(nullptr, out), 0);
    EXPECT_EQ(std::string(out).find("\nInformation for scsi0:"), 0u) << out;
    EXPECT_EQ(std::string(out).find("RQX80 "), std::string::npos) << out;
    d = devices();
    EXPECT_EQ(d.disks.size(), 1u);
    EXPECT_EQ(displayInfo("d:", out), 2);

    // The volume numbers go on counting until the next boot.
    present({{3, "D3"}});
    forceScanDevices("scsi2:", out);
    EXPECT_EQ(devices().volumes_since_boot, 3);
    boot("nt5");
    EXPECT_EQ(devices().volumes_since_boot, 2);

    EXPECT_EQ(forceScanDevices("scsi9:", out), 2);
    EXPECT_STREQ(out, "SCAN DEVICES failed: Device may not exist:  Error 2: ERROR_FILE_NOT_FOUND\n");
}

TEST_F(Dskvol, Nt4FindsNewDisksWithoutNameOrLetterAndKeepsThemUntilTheBoot) {
    boot("nt4");
    present({{2, "D2"}});
    EXPECT_EQ(forceScanDevices("scsi2:", out), 0);
    const std::string report = out;
    EXPECT_NE(report.find("      0   0    2    N    RQXCORP RQX80           V86P \n"), std::string::npos) << report;
    EXPECT_NE(report.find("     Found 1 or more new devices on scsi2:\n\n"), std::string::npos) << report;
    platform::SimHostDevices d = devices();
    ASSERT_EQ(d.disks.size(), 2u);
    EXPECT_EQ(d.disks[1].number, 1);
    EXPECT_EQ(getDeviceInfo("physicaldrive1", out), 2);  // no name until the service defines it
    EXPECT_EQ(addVolume("physicaldrive1", "\\Device\\Harddisk1\\Partition0", out), 0);
    EXPECT_EQ(addVolume("g:", "\\Device\\Harddisk1\\Partition1", out), 0);
    EXPECT_EQ(getSCSIInfo("g:", out), 0);
    EXPECT_STREQ(out, "Port 2\nPathId 0\nTargetId 0\nLun 2");
    forceScanDevices("scsi2:", out);
    EXPECT_NE(std::string(out).find("     Found NO new devices on scsi2:\n\n"), std::string::npos) << out;
    EXPECT_NE(std::string(out).find("    2    Y    RQXCORP"), std::string::npos) << out;

    // The LUN goes: the disk stays, not ready, until it comes back.
    present({});
    forceScanDevices("scsi2:", out);
    EXPECT_EQ(devices().disks.size(), 2u);
    EXPECT_EQ(getDeviceInfo("g:", out), 21);
    present({{2, "D9"}});
    forceScanDevices("scsi2:", out);
    EXPECT_EQ(getDeviceInfo("g:", out), 0);
    EXPECT_EQ(devices().disks[1].unit, "D9");
}

TEST_F(Dskvol, AFailedInquiryOfOneAdapterEndsItsScan) {
    // 50 logical units do not fit the 2048-byte inquiry buffer.
    std::vector<std::pair<int, std::string>> units;
    for (int lun = 1; lun <= 50; ++lun) units.push_back({lun, "D" + std::to_string(lun)});
    present(units);
    boot("nt4");
    EXPECT_EQ(forceScanDevices("scsi2:", out), 122);
    // Not followed by the disk class driver's search for new disks.
    EXPECT_STREQ(out, "DEVICE INQUIRY Failed:  Error 122: ERROR_INSUFFICIENT_BUFFER\n");
    // The scan of all adapters leaves that adapter's table out and goes on.
    EXPECT_EQ(forceScanDevices(nullptr, out), 0);
    EXPECT_EQ(std::string(out).find("scsi2:\n\n     Bus"), std::string::npos) << out;
    EXPECT_NE(std::string(out).find("Found NO new devices on scsi2:"), std::string::npos) << out;
}

TEST_F(Dskvol, SignaturesAreErasedAndWrittenOnlyWithEightDigits) {
    boot("nt5");
    EXPECT_EQ(writeSignature("physicaldrive0", "1234abc", out), -1);
    EXPECT_STREQ(out, "WRITE SIGNATURE: New signature needs to be 8 digits in length.\n");
    EXPECT_EQ(writeSignature("nosuchdisk", "1234abcde", out), -1);  // the disk is not even opened
    EXPECT_EQ(writeSignature("physicaldrive0", nullptr, out), 87);
    EXPECT_STREQ(out, "WRITE SIGNATURE Failed:  Error 87: ERROR_INVALID_PARAMETER\n");
    EXPECT_EQ(writeSignature("physicaldrive5", "1234abcd", out), 2);
    EXPECT_STREQ(out, "WRITE SIGNATURE failed: Device may not exist:  Error 2: ERROR_FILE_NOT_FOUND\n");
    EXPECT_EQ(writeSignature("physicaldrive0", "1234abcd", out), 0);
    EXPECT_STREQ(out, "Write Signature on physicaldrive0 Successful.\n");
    EXPECT_EQ(devices().disks[0].signature, 305441741u);
    EXPECT_EQ(eraseSignature("physicaldrive0", out), 0);
    EXPECT_STREQ(out, "Erase Signature on physicaldrive0 Successful.\n");
    EXPECT_EQ(devices().disks[0].signature, 0u);
    EXPECT_EQ(eraseSignature("physicaldrive5", out), 2);
    EXPECT_STREQ(out, "ERASE SIGNATURE failed: Device may not exist:  Error 2: ERROR_FILE_NOT_FOUND\n");
}

TEST_F(Dskvol, AReportLongerThanTheBufferIsCutInsideIt) {
    // 24 adapters of 40 LUNs each: far more report than 32768 bytes.
    std::vector<platform::SimAdapter> adapters;
    std::vector<platform::PresentedUnit> presented;
    for (int port = 1; port <= 24; ++port) {
        char name[17];
        std::snprintf(name, sizeof name, "10000000c9%06d", port);
        adapters.push_back({port, name});
        for (int lun = 0; lun < 40; ++lun) presented.push_back({name, lun, true, 1000, "D" + std::to_string(lun)});
    }
    ASSERT_EQ(platform::write_presented_units(dir.path(), presented), "");
    ASSERT_EQ(platform::boot_sim_host(dir.path(), "hosta", "nt4", adapters, 1), "");
    std::vector<char> buffer(dskvol_report_size + 64, '#');
    EXPECT_EQ(forceScanDevices(nullptr, buffer.data()), 0);
    const std::size_t length = std::strlen(buffer.data());
    EXPECT_GT(length, 30000u);
    EXPECT_LT(length, static_cast<std::size_t>(dskvol_report_size));
    for (std::size_t i = dskvol_report_size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
    EXPECT_NE(std::string(buffer.data()).find("\nInformation for scsi1:\n"), std::string::npos);
}

}  // namespace
}  // namespace zov
