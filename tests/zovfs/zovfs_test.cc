// The force-scan tool run as the service runs it: the one argument it
// accepts, its two files in its own directory, the report in lower case,
// and the completion file written even when the report cannot be.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim_devices.h"
#include "support/test_support.h"
#include "zovfs/force_scan_tool.h"

namespace zov {
namespace {

class ForceScanTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(san);
        std::filesystem::copy_file(test::built_program("zovfs"), tool);
        ASSERT_EQ(platform::write_presented_units(san, {{"10000000c920a7db", 1, true, 1000, "D1"}}), "");
        ASSERT_EQ(platform::boot_sim_host(san, "mh", "nt5", {{3, "10000000c920a7db"}}, 1), "");
    }
    int run(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test::run_program(argv, nullptr,
                                 {{"ZOV_SAN_DIR", san}, {"ZOV_HOST_NAME", "mh"}, {"ZOV_TIME_SCALE", "0.01"}});
    }

    test::TempDir dir;
    std::string bin = dir / "Program Files/X/";
    std::string san = dir / "san";
    std::string tool = bin + "zovfs";
};

TEST_F(ForceScanTool, AcceptsOnlyTheWordZovfsInAnyCase) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"scan"}, {"zovfs", "zovfs"}}) {
        EXPECT_EQ(run(arguments), 1);
        EXPECT_FALSE(test::file_exists(bin + "zovfs.out"));
        EXPECT_FALSE(test::file_exists(bin + "zovfs.sem"));
    }
    EXPECT_EQ(run({"Zovfs"}), 0);
    EXPECT_EQ(test::read_file(bin + "zovfs.sem"), " \n");
    const std::string report = test::read_file(bin + "zovfs.out");
    EXPECT_EQ(report.find("\ninformation for scsi0:\n\n"), 0u) << report;
    EXPECT_NE(report.find("\ninformation for scsi3:\n\n"), std::string::npos) << report;
    EXPECT_NE(report.find("      0   0    1    y    rqxcorp rqx80           v86p \n"), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
}

TEST_F(ForceScanTool, SignalsTheEndAlsoWhenTheReportCannotBeWritten) {
    std::filesystem::create_directory(bin + "zovfs.out");  // cannot be opened for writing
    EXPECT_EQ(run({"zovfs"}), 0);
    EXPECT_EQ(test::read_file(bin + "zovfs.sem"), " \n");
}

TEST_F(ForceScanTool, WritesNoFileThroughALinkLeftUnderItsName) {
    const std::string victim = dir / "victim";
    test::write_file(victim, "kept\n");
    std::filesystem::create_symlink(victim, bin + "zovfs.out");
    EXPECT_EQ(run({"zovfs"}), 0);
    EXPECT_EQ(test::read_file(victim), "kept\n");
    EXPECT_EQ(test::read_file(bin + "zovfs.sem"), " \n");
}

TEST(ForceScanDir, IsTheExecutablesDirectoryWithItsCase) {
    EXPECT_EQ(force_scan_dir("/opt/Program Files/X/zovfs"), "/opt/Program Files/X/");
    EXPECT_EQ(force_scan_dir("zovfs"), "./");
}

}  // namespace
}  // namespace zov
