// The installed rules file against the simulated controllers: real answers
// of `sansim cli` (and of `sansim serve` through run_cli_command) parsed into
// the unit, disk, container and connection tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "controller/cli_command.h"
#include "controller/cli_parser.h"
#include "controller/controller_state.h"
#include "core/run_state.h"
#include "support/test_support.h"

namespace zov {
namespace {

std::string scenario_file(const std::string& name) {
    return std::string(ZOV_SOURCE_DIR) + "/tests/controller/scenarios/" + name;
}

class SimulatedAnswers : public ::testing::Test {
protected:
    void load(const std::string& scenario) {
        std::string output;
        ASSERT_EQ(test::run_program({test::built_program("sansim"), "init", san(), "--scenario", scenario_file(scenario)},
                                    &output),
                  0)
            << output;
    }
    std::string answer(const std::string& command) const {
        std::string text;
        test::run_program({test::built_program("sansim"), "cli", san(), command}, &text);
        return text;
    }
    // Loads the rules for `command` and parses the array's answer to it.
    std::string parse(const std::string& command) {
        parser.set_command(command);
        EXPECT_TRUE(parser.load_rules());
        parser.parse_answer(answer(command));
        return parser.status;
    }
    std::string san() const { return dir / "san"; }

    test::TempDir dir;
    CliParser parser{std::string(ZOV_SOURCE_DIR) + "/data/", ""};
};

const DeviceRow* device_named(const CliParser& parser, const std::string& name) {
    for (int i = 0; i < parser.device_count; ++i) {
        if (parser.devices[static_cast<std::size_t>(i)].name == name) return &parser.devices[static_cast<std::size_t>(i)];
    }
    return nullptr;
}

TEST_F(SimulatedAnswers, InventoryOfEveryContainerType) {
    load("containers.scn");
    ASSERT_EQ(parse("show dev full"), "");
    ASSERT_EQ(parser.device_count, 20);
    struct Disk {
        const char* name;
        const char* used_by;
        long long size;
    } disks[] = {{"DISK10000", "D1", 100000}, {"DISK10100", "M1", 100000}, {"DISK30200", "R1", 100000},
                 {"DISK40100", "C1", 40000},  {"DISK50200", "M4", 70000},  {"DISK60200", "", 300000}};
    for (const Disk& d : disks) {
        const DeviceRow* row = device_named(parser, d.name);
        ASSERT_NE(row, nullptr) << d.name;
        EXPECT_EQ(row->used_by, d.used_by) << d.name;
        EXPECT_EQ(row->size, d.size) << d.name;
        EXPECT_EQ(row->partitioned, 0) << d.name;
    }

    ASSERT_EQ(parse("show units"), "");
    ASSERT_EQ(parser.unit_count, 7);
    // Each unit's container, as the inventory asks for it.
    struct Unit {
        const char* name;
        const char* container;
        int type;
        std::vector<std::string> members;
        long long size;
    } units[] = {
        {"D1", "DISK10000", 0, {}, 100000},
        {"D2", "M1", 2, {"DISK10100", "DISK20100"}, 100000},
        {"D3", "S1", 3, {"DISK10200", "DISK20200"}, 100000},
        {"D4", "S2", 3, {"M2", "M3"}, 160000},
        {"D5", "R1", 5, {"DISK30000", "DISK30100", "DISK30200"}, 200000},
        {"D6", "C1", 0, {"DISK40000", "DISK40100"}, 100000},
        {"D7", "DISK50000", 0, {}, 100000},
    };
    for (int u = 0; u < 7; ++u) {
        const Unit& expected = units[u];
        const UnitRow& row = parser.units[static_cast<std::size_t>(u)];
        EXPECT_EQ(row.name, expected.name);
        ASSERT_EQ(row.container_name, expected.container) << expected.name;
        parser.container = ContainerInfo{};
        ASSERT_EQ(parse("show " + row.container_name), "") << expected.name;
        if (expected.members.empty()) {  // a single disk: its row is read again
            EXPECT_EQ(parser.container.member_count, 1) << expected.name;
            EXPECT_EQ(device_named(parser, expected.container)->used_by, expected.name);
            EXPECT_EQ(device_named(parser, expected.container)->size, expected.size);
            continue;
        }
        EXPECT_EQ(parser.container.name, expected.container);
        EXPECT_EQ(parser.container.type, expected.type) << expected.name;
        EXPECT_EQ(parser.container.state, 1) << expected.name;
        EXPECT_EQ(parser.container.size, expected.size) << expected.name;
        ASSERT_EQ(parser.container.member_count, static_cast<int>(expected.members.size())) << expected.name;
        for (std::size_t m = 0; m < expected.members.size(); ++m) {
            EXPECT_EQ(parser.container.members[m], expected.members[m]) << expected.name;
        }
    }
    // The stripeset's first member is a mirrorset.
    ASSERT_EQ(parse("show M2"), "");
    EXPECT_EQ(parser.container.type, 2);

    // A unit's own answer.
    parser.units[1].size = 0;
    ASSERT_EQ(parse("show d2"), "");
    EXPECT_EQ(parser.units[1].size, 100000);
    EXPECT_EQ(parser.units[1].current_snapshot_unit, "D7");
    EXPECT_EQ(parser.units[1].partitioned, 0);
}

TEST_F(SimulatedAnswers, MirrorsetsBeingCopiedOrMissingAMember) {
    load("containers.scn");
    ASSERT_EQ(parse("show M4"), "");
    EXPECT_EQ(parser.container.state, 2);  // RECONSTRUCTING
    EXPECT_EQ(parser.container.member_count, 2);
    EXPECT_EQ(parser.container.members[1], "DISK50200");
    ASSERT_EQ(parse("show M5"), "");
    EXPECT_EQ(parser.container.state, 3);  // REDUCED
    EXPECT_EQ(parser.container.member_count, 2);
    EXPECT_EQ(parser.container.size, 70000);
}

TEST_F(SimulatedAnswers, FullUnitListingWithSnapshots) {
    load("containers.scn");
    ASSERT_EQ(parse("show units full"), "");
    ASSERT_EQ(parser.unit_count, 7);
    EXPECT_EQ(parser.units[1].name, "D2");
    EXPECT_EQ(parser.units[1].current_snapshot_unit, "D7");
    EXPECT_EQ(parser.units[1].snapshoted_unit, "");
    EXPECT_EQ(parser.units[6].snapshoted_unit, "D2");
    EXPECT_EQ(parser.units[6].current_snapshot_unit, "");
    EXPECT_EQ(parser.units[3].container_name, "S2");
    EXPECT_EQ(parser.units[3].size, 160000);
    EXPECT_EQ(parser.units[4].size, 200000);
}

TEST_F(SimulatedAnswers, ConnectionsOnlineToEitherControllerAndOffline) {
    load("containers.scn");
    ASSERT_EQ(parse("show conn"), "");
    struct Row {
        const char* name;
        const char* os;
        const char* controller;
        const char* status;
        int offset;
        const char* adapter;
    } expected[] = {
        {"HOSTA1", "WINNT", "THIS", "OL this", 0, "1000-0000-C920-0001"},
        {"HOSTA2", "WINNT", "OTHER", "OL other", 100, "1000-0000-C920-0002"},
        {"HOSTB1", "WINNT", "THIS", "offline", 10, "1000-0000-C930-0001"},
        {"HOST_WITH_A_VERY_LONG_NAME_29", "SUNOS", "OTHER", "OL other", 0, "1000-0000-C940-0001"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const ConnectionRow& row = parser.connections[i];
        EXPECT_EQ(row.Name, expected[i].name) << i;
        EXPECT_EQ(row.OS, expected[i].os) << i;
        EXPECT_EQ(row.Controller, expected[i].controller) << i;
        EXPECT_EQ(row.Status, expected[i].status) << i;
        EXPECT_EQ(row.Offset, expected[i].offset) << i;
        EXPECT_EQ(row.AdapterId, expected[i].adapter) << i;
    }
    EXPECT_EQ(parser.connections[4].Name, "");
}

TEST_F(SimulatedAnswers, MultibusControllersAndPreferredPaths) {
    load("multibus.scn");
    ASSERT_EQ(parse("show this"), "");
    EXPECT_EQ(parser.firmware_version, "V86S-2");
    parser.firmware_selector = "KCF8.5";  // as after the firmware check
    ASSERT_EQ(parse("show units full"), "");
    ASSERT_EQ(parser.unit_count, 3);
    EXPECT_EQ(parser.units[1].container_name, "DISK20000");
    EXPECT_EQ(parser.units[2].size, 100000);
    ASSERT_EQ(parse("show device"), "");
    EXPECT_EQ(parser.device_count, 3);
    EXPECT_EQ(parser.devices[2].used_by, "D3");
}

TEST_F(SimulatedAnswers, EmptyListingsAndAMissingController) {
    load("empty.scn");
    parser.units[0].name = "D9";
    parser.unit_count = 1;
    parser.devices[0].name = "DISK90000";
    parser.device_count = 1;
    parser.connections[0].Name = "OLD";
    EXPECT_EQ(parse("show dev full"), "NoDv");
    EXPECT_EQ(parse("show device"), "NoDv");
    EXPECT_EQ(parse("show units"), "NoUn");
    EXPECT_EQ(parse("show units full"), "NoUn");
    EXPECT_EQ(parse("show conn"), "NoCo");
    EXPECT_EQ(parse("show other"), "6070");
    EXPECT_EQ(parse("show D9"), "2000");  // the array knows no such unit
    EXPECT_EQ(parser.units[0].name, "D9");
    EXPECT_EQ(parser.unit_count, 1);
    EXPECT_EQ(parser.devices[0].name, "DISK90000");
    EXPECT_EQ(parser.connections[0].Name, "OLD");
    ASSERT_EQ(parse("show this"), "");
    EXPECT_EQ(parser.firmware_version, "V85B-0");
}

// The whole channel: the served agent, run_cli_command and the parser.
class ServedAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::copy_file(std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt", dir / "bin/shoThisRules.txt");
        san = std::make_unique<test::SimulatedSan>(dir.path(), test::read_file(scenario_file("containers.scn")),
                                                   std::vector<std::string>{"stor1"});
        ASSERT_TRUE(san->start()) << san->output();
        for (const auto& [name, value] : san->env()) {
            if (name != "ZOV_SAN_DIR") setenv(name.c_str(), value.c_str(), 1);
        }
        log_path = dir / "zov1.log";
        subsystem_name = "SUB1";
        session = std::make_unique<AgentSession>("stor1", san->agent_dir(), 2, false, 1);
        ASSERT_TRUE(session->logged_in());
    }
    void TearDown() override {
        session.reset();
        san.reset();
        for (const char* name : {"ZOV_SERVICES_FILE", "ZOV_HOSTS_FILE", "ZOV_TIME_SCALE"}) unsetenv(name);
        log_path.clear();
        subsystem_name.clear();
    }
    std::string run(const std::string& command) {
        std::string answer;
        std::string error;
        run_cli_command(parser, *session, command, answer, error);
        return error;
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<AgentSession> session;
    CliParser parser{dir / "bin/", ""};
};

TEST_F(ServedAnswers, ErrorAnswersLeaveTheTables) {
    ASSERT_EQ(run("show units"), "");
    ASSERT_EQ(parser.unit_count, 7);
    ASSERT_EQ(run("show conn"), "");
    EXPECT_EQ(parser.connections[3].Name, "HOST!u!WITH!u!A!u!VERY!u!LONG");  // escaped, cut to 29

    struct Case {
        const char* fault;
        std::string command;
        std::string error;
    } cases[] = {
        {"sim fault \"show units\" 6070", "show units", "6070"},
        {"sim fault \"show units\" 8020", "show units", "8020"},
        {"sim fault \"show units full\" 1234", "show units full", "Error 1234: Command failed"},
        {"sim fault \"show conn\" 8020", "show conn", "8020"},
    };
    for (const Case& c : cases) {
        san->cli(c.fault);
        EXPECT_EQ(run(c.command), c.error) << c.fault;
        EXPECT_EQ(parser.unit_count, 7) << c.fault;
        EXPECT_EQ(parser.units[6].name, "D7") << c.fault;
        EXPECT_EQ(parser.connections[0].Name, "HOSTA1") << c.fault;
    }
    // The same commands answer again once the faults are used up.
    ASSERT_EQ(run("show units full"), "");
    EXPECT_EQ(parser.units[6].snapshoted_unit, "D2");
}

}  // namespace
}  // namespace zov
