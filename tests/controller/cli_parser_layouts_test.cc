// The rarer answer layouts of the simulated controllers, parsed with the
// installed rules file: a partitioned disk, a misconfigured disk and online
// connections without an address.
#include <gtest/gtest.h>

#include <memory>

#include "controller/cli_parser.h"
#include "support/test_support.h"

namespace zov {
namespace {

class RareLayouts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        san_dir = std::make_unique<test::TempDir>();
        std::string output;
        ASSERT_EQ(test::run_program({test::built_program("sansim"), "init", san(), "--scenario",
                                     std::string(ZOV_SOURCE_DIR) + "/tests/controller/scenarios/layouts.scn"},
                                    &output),
                  0)
            << output;
    }
    static void TearDownTestSuite() { san_dir.reset(); }
    static std::string san() { return *san_dir / "san"; }

    static std::string answer(const std::string& command) {
        std::string text;
        test::run_program({test::built_program("sansim"), "cli", san(), command}, &text);
        return text;
    }
    std::string parse(const std::string& command, const std::string& text) {
        parser.set_command(command);
        EXPECT_TRUE(parser.load_rules());
        parser.parse_answer(text);
        return parser.status;
    }
    std::string parse(const std::string& command) { return parse(command, answer(command)); }

    static std::unique_ptr<test::TempDir> san_dir;
    CliParser parser{std::string(ZOV_SOURCE_DIR) + "/data/", ""};
};

std::unique_ptr<test::TempDir> RareLayouts::san_dir;

TEST_F(RareLayouts, DeviceListingMarksThePartitionedDiskAndPassesOverTheMisconfiguredOne) {
    const std::string listing = answer("show dev full");
    ASSERT_NE(listing.find("Partitions:"), std::string::npos) << listing;
    ASSERT_NE(listing.find("Misconfigured"), std::string::npos) << listing;
    ASSERT_EQ(parse("show dev full", listing), "");
    struct Row {
        const char* name;
        const char* used_by;
        long long size;
        int partitioned;
    } expected[] = {
        {"DISK10000", "", 100000, 0},
        {"DISK10100", "D5", 90000, 1},
        {"DISK10300", "D7", 70000, 0},  // the misconfigured DISK10200 is not listed
        {"DISK20000", "", 60000, 0},
    };
    ASSERT_EQ(parser.device_count, 4);
    for (int i = 0; i < 4; ++i) {
        const DeviceRow& row = parser.devices[static_cast<std::size_t>(i)];
        EXPECT_EQ(row.name, expected[i].name) << i;
        EXPECT_EQ(row.used_by, expected[i].used_by) << i;
        EXPECT_EQ(row.size, expected[i].size) << i;
        EXPECT_EQ(row.partitioned, expected[i].partitioned) << i;
    }

    // The misconfigured disk asked for by name: its row only, not its size.
    parser.devices[4].name = "DISK10200";
    parser.devices[4].size = 7;
    parser.device_count = 5;
    ASSERT_EQ(parse("show DISK10200"), "");
    EXPECT_EQ(parser.devices[4].used_by, "");
    EXPECT_EQ(parser.devices[4].size, 7);
}

TEST_F(RareLayouts, UnitsOnPartitionsSayItOnlyInLowerCase) {
    // The service reads an answer holding "Partition" raw, so every unit
    // answer it must parse keeps to lower case.
    for (const char* command : {"show units", "show units full", "show D5", "show D6", "show D7"}) {
        EXPECT_EQ(answer(command).find("Partition"), std::string::npos) << command;
    }
    EXPECT_NE(answer("show D6").find("on partition 2 of DISK10100"), std::string::npos);
    EXPECT_EQ(answer("show D7").find("partition"), std::string::npos);

    ASSERT_EQ(parse("show units"), "");
    ASSERT_EQ(parser.unit_count, 3);
    EXPECT_EQ(parser.units[0].container_name, "DISK10100");
    EXPECT_EQ(parser.units[1].container_name, "DISK10100");
    ASSERT_EQ(parse("show units full"), "");
    EXPECT_EQ(parser.units[0].size, 45000);  // half the disk
    EXPECT_EQ(parser.units[2].size, 70000);
    parser.units[1].size = 0;
    ASSERT_EQ(parse("show D6"), "");
    EXPECT_EQ(parser.units[1].size, 45000);
}

TEST_F(RareLayouts, OnlineConnectionsWithoutAnAddressKeepTheirStatus) {
    const std::string listing = answer("show conn");
    ASSERT_EQ(parse("show conn", listing), "") << listing;
    struct Row {
        const char* name;
        const char* controller;
        const char* status;
        int offset;
        const char* adapter;
    } expected[] = {
        {"HOSTA1", "THIS", "OL this", 0, "1000-0000-C920-0001"},
        {"HOSTA2", "THIS", "OL this", 5, "1000-0000-C920-0002"},
        {"HOSTA3", "OTHER", "OL other", 100, "1000-0000-C920-0003"},
        {"HOSTA4", "OTHER", "OL other", 12, "1000-0000-C920-0004"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const ConnectionRow& row = parser.connections[i];
        EXPECT_EQ(row.Name, expected[i].name) << i;
        EXPECT_EQ(row.OS, "WINNT") << i;
        EXPECT_EQ(row.Controller, expected[i].controller) << i;
        EXPECT_EQ(row.Status, expected[i].status) << i;
        EXPECT_EQ(row.Offset, expected[i].offset) << i;
        EXPECT_EQ(row.AdapterId, expected[i].adapter) << i;
    }
    EXPECT_EQ(parser.connections[4].Name, "");
}

}  // namespace
}  // namespace zov
