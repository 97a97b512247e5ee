// The inventory of a simulated array: the unit table with container types
// and sizes, the per-unit states, the disk list in the order replica disks
// are picked, and the unit list built from it.
#include <gtest/gtest.h>

#include "controller/controller_state.h"
#include "core/run_state.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/inventory.h"
#include "storage/storage_fixture.h"
#include "storage/storage_state.h"

namespace zov {
namespace {

using Inventory = test::StorageHost;

TEST_F(Inventory, UnitsWithTheirContainersSizesAndStates) {
    ASSERT_TRUE(start("inventory.scn", "SUB5"));
    std::string error;
    check_firmware(error, *parser, *session);
    ASSERT_EQ(error, "");
    get_basic(*parser, *session);

    struct Unit {
        const char* name;
        const char* container;
        int type;
        long long size;
        int online, online_this, partitioned, concatset;
        const char* access;
    } expected[] = {
        {"D1", "DISK10000", 1, 100000, 1, 1, 0, 0, "all "},
        {"D2", "MIRROR1", 2, 80000, 1, 0, 0, 0, "all "},  // online to the other controller
        {"D3", "S1", 3, 100000, 1, 1, 0, 0, "hosta1 host!u!b1 "},
        {"D4", "S2", 4, 120000, 0, 0, 0, 0, "all "},  // inoperative, a stripeset of mirrorsets
        {"D5", "R1", 5, 80000, 0, 1, 0, 0, "all "},   // not running
        {"D6", "C1", 6, 50000, 1, 1, 0, 1, "all "},
        {"D7", "DISK50000", 1, 45000, 1, 1, 1, 0, "all "},  // on a partition
        {"D8", "DISK50000", 1, 45000, 1, 1, 1, 0, "all "},
        {"D9", "M9", 2, 90000, 1, 1, 0, 0, "all "},  // reconstructing, but not a raidset
    };
    for (int u = 0; u < 9; ++u) {
        const Unit& e = expected[u];
        const UnitRow& row = parser->units[static_cast<std::size_t>(u)];
        const UnitState& state = unit_states[static_cast<std::size_t>(u)];
        EXPECT_EQ(row.name, e.name) << u;
        EXPECT_EQ(row.container_name, e.container) << e.name;
        EXPECT_EQ(row.container_type, e.type) << e.name;
        EXPECT_EQ(row.size, e.size) << e.name;
        EXPECT_EQ(row.partitioned, e.partitioned) << e.name;
        EXPECT_EQ(state.online, e.online) << e.name;
        EXPECT_EQ(state.online_this, e.online_this) << e.name;
        EXPECT_EQ(state.concatset, e.concatset) << e.name;
        EXPECT_EQ(state.access, e.access) << e.name;
        EXPECT_EQ(state.preferred, 1) << e.name;  // not multibus
        EXPECT_EQ(state.recon, 0) << e.name;
        EXPECT_EQ(state.drm, 0) << e.name;
    }
    EXPECT_EQ(parser->units[9].name, "");

    // Smallest first, equal sizes by target; the partitioned and the
    // misconfigured disk are not offered; users cut to four characters.
    struct Disk {
        const char* name;
        long long size;
        const char* used_by;
    } disks[] = {
        {"DISK11000", 10000, ""},    {"DISK40100", 20000, "C1"},  {"DISK40000", 30000, "C1"},
        {"DISK30000", 40000, "R1"},  {"DISK30100", 40000, "R1"},  {"DISK30200", 40000, "R1"},
        {"DISK10200", 50000, "S1"},  {"DISK20200", 50000, "S1"},  {"DISK10300", 60000, "M2"},
        {"DISK20300", 60000, "M2"},  {"DISK10400", 60000, "M3"},  {"DISK20400", 60000, "M3"},
        {"DISK60100", 70000, ""},    {"DISK60300", 70000, ""},    {"DISK20500", 70000, ""},
        {"DISK10100", 80000, "MIRR"}, {"DISK20100", 80000, "MIRR"}, {"DISK21000", 90000, "M9"},
        {"DISK21100", 90000, "M9"},  {"DISK10000", 100000, "D1"},
        {"DISK60000", 200000, ""},
    };
    for (std::size_t d = 0; d < std::size(disks); ++d) {
        const DeviceRow& row = parser->devices[d];
        EXPECT_EQ(row.name, disks[d].name) << d;
        EXPECT_EQ(row.size, disks[d].size) << d;
        EXPECT_EQ(row.used_by, disks[d].used_by) << d;
        EXPECT_EQ(disk_reserved[d], 0) << d;
    }
    for (std::size_t d = std::size(disks); d < max_devices; ++d) EXPECT_EQ(parser->devices[d].name, "") << d;
}

// A full array, every unit number taken (D1 to D199; D0 is the command
// console LUN's) on 398 disks: all of it is held (the tables held 128 units
// and 84 disks, and a disk past them failed to parse and was retried), and
// nothing is said to be left out.
TEST_F(Inventory, AFullArrayIsHeldWhole) {
    ASSERT_TRUE(start_text(test::scenario_of_mirrors("SUB7", 199), "SUB7"));
    get_basic(*parser, *session);
    EXPECT_EQ(parser->unit_count, 199);
    EXPECT_EQ(parser->device_count, 398);
    for (const char* unit : {"D1", "D129", "D199"}) {
        ASSERT_GE(unit_row(unit), 0) << unit;
        EXPECT_EQ(unit_states[static_cast<std::size_t>(unit_row(unit))].access, "all ") << unit;
    }
    EXPECT_EQ(tables_full, "");
    const std::string log = test::read_file(log_path);
    EXPECT_EQ(log.find("Parse failure"), std::string::npos);
    EXPECT_EQ(log.find("tables full"), std::string::npos);
}

TEST_F(Inventory, AFailedDeviceListingEmptiesTheInventory) {
    ASSERT_TRUE(start("inventory.scn", "SUB5"));
    get_basic(*parser, *session);
    ASSERT_EQ(parser->units[7].name, "D8");
    sim("sim fault \"show dev full\" 1234");
    get_basic(*parser, *session);
    for (const UnitRow& row : parser->units) EXPECT_EQ(row.name, "");
    for (const DeviceRow& row : parser->devices) EXPECT_EQ(row.name, "");
    EXPECT_NE(test::read_file(log_path).find("show dev full error: Error 1234: Command failed"), std::string::npos)
        << test::read_file(log_path);
}

TEST_F(Inventory, UnitListJudgesEveryUnitWithAllFreeDisks) {
    ASSERT_TRUE(start("inventory.scn", "SUB5"));
    std::string error;
    check_firmware(error, *parser, *session);
    storage_changed = true;
    trace_enabled = true;  // the console's trace of the walk, as in verbose mode
    testing::internal::CaptureStdout();
    build_unit_list(*parser, *session);
    const std::string trace = testing::internal::GetCapturedStdout();
    trace_enabled = false;
    EXPECT_EQ(subsys_units,
              "D1 D2 D3 D4(not-online) D5(not-online) D6(concatset) D7(partition) D8(partition) D9 ");
    EXPECT_NE(trace.find("unit, cont:D4:S2:\ncont size :S2: 120000\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("   stripemirror\n"), std::string::npos);
    EXPECT_NE(trace.find("local subsys_units:" + subsys_units + ":\n"), std::string::npos);
    EXPECT_FALSE(storage_changed);
    EXPECT_EQ(storage_host_entry,
              "stor1 sub5 zg60000001zg60000002 sn:zg60000002&-&sn:zg60000001_rqx&-&v86p clone_snap");

    struct Plan {
        const char* unit;
        const char* members;
        const char* member_text;
        const char* target_disks;
    } plans[] = {
        {"D1", "DISK10000 ", "disk10000 DISK10000 1 ", "DISK60000 "},
        {"D2", "DISK10100 DISK20100 ", "mirror1 MIRROR1 2 DISK10100 DISK20100 ", "DISK60000 "},
        {"D3", "DISK10200 DISK20200 ", "s1 DISK10200 1 DISK20200 1 ", "DISK60100 DISK60300 "},
        {"D4", "DISK10300 DISK20300 DISK10400 DISK20400 ", "s2 M2 2 DISK10300 DISK20300 M3 2 DISK10400 DISK20400 ",
         "DISK60100 DISK60300 "},
        {"D5", "DISK30000 DISK30100 DISK30200 ", "r1 R1 3 DISK30000 DISK30100 DISK30200 ", "DISK60100 DISK60300 "},
    };
    for (const Plan& p : plans) {
        const int row = unit_row(p.unit);
        ASSERT_GE(row, 0) << p.unit;
        const UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
        EXPECT_EQ(plan.unit_name, p.unit);
        EXPECT_EQ(plan.members, p.members) << p.unit;
        EXPECT_EQ(plan.member_text, p.member_text) << p.unit;
        EXPECT_EQ(plan.target_disks, p.target_disks) << p.unit;
        EXPECT_EQ(plan.size, parser->units[static_cast<std::size_t>(row)].size) << p.unit;
    }
    EXPECT_EQ(unit_plans[2].access, "hosta1 host!u!b1 ");
    EXPECT_EQ(unit_plans[1].online_this, 0);
    EXPECT_EQ(unit_plans[3].container_type, 4);
}

TEST_F(Inventory, MultibusUnitsNeedAPreferredPath) {
    ASSERT_TRUE(start("multibus.scn", "SUB7"));
    std::string error;
    check_firmware(error, *parser, *session);
    ASSERT_TRUE(multibus);
    build_unit_list(*parser, *session);
    const int preferred[] = {1, 1, 0};
    const int online_this[] = {1, 0, 1};
    for (int u = 0; u < 3; ++u) {
        EXPECT_EQ(unit_states[static_cast<std::size_t>(u)].preferred, preferred[u]) << u;
        EXPECT_EQ(unit_states[static_cast<std::size_t>(u)].online_this, online_this[u]) << u;
    }
    EXPECT_EQ(subsys_units, "D1 D2 D3(nopreferred) ");
    make_cloneable_list(*parser, *session, "d3(nopreferred)", "snap", error);
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace zov
