// The CliParser's walks on small hand-written answers: which records become
// rows, which answers are refused ("XCLI") and that a refused answer leaves
// the tables as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "controller/cli_parser.h"
#include "support/test_support.h"

namespace zov {
namespace {

std::string lines(std::initializer_list<std::string> text) {
    std::string joined;
    for (const std::string& line : text) joined += line + "\r\n";
    return joined;
}

const std::string dashes(78, '-');

std::string unit_row(const std::string& name, const std::string& uses) {
    char row[128];
    std::snprintf(row, sizeof row, "  %-43s%s", name.c_str(), uses.c_str());
    return row;
}

std::string unit_listing(int rows) {
    std::string text = lines({"    LUN                                      Uses             Used by", dashes, ""});
    for (int i = 1; i <= rows; ++i) text += unit_row("D" + std::to_string(i), "DISK" + std::to_string(i)) + "\r\n";
    return text;
}

std::string device_row(const std::string& name, const std::string& used_by) {
    char row[128];
    std::snprintf(row, sizeof row, "%-14s%-27s%4d%5d%5d%17s%s", name.c_str(), "disk", 1, 0, 0, "", used_by.c_str());
    std::string text = row;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string device_entry(const std::string& name, const std::string& used_by, const std::string& size,
                         const std::string& extra = "") {
    std::string text = lines({device_row(name, used_by), "         RQXCORP  RZ2DD-KS (C)RQX   0612",
                              "         Switches:", "           NOTRANSPORTABLE"});
    if (!extra.empty()) text += lines({extra});
    return text + lines({"         Size: " + size + " blocks", "         Configuration being backed up"});
}

const std::string device_heading =
    lines({"Name          Type                       Port Targ  Lun                 Used by", dashes, ""});

// A parser over a rules file of the test's own, or the installed one.
class CliParserWalk : public ::testing::Test {
protected:
    void use_rules(const std::string& text) { test::write_file(dir / "shoThisRules.txt", text); }
    void use_installed_rules() {
        std::filesystem::copy_file(std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt", dir / "shoThisRules.txt",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string parse(const std::string& command, const std::string& answer) {
        parser.set_command(command);
        EXPECT_TRUE(parser.load_rules());
        parser.parse_answer(answer);
        return parser.status;
    }

    test::TempDir dir;
    CliParser parser{dir.path() + "/", ""};
};

TEST_F(CliParserWalk, UnitListingRowsAndRefusedAnswers) {
    use_installed_rules();
    ASSERT_EQ(parse("show units", unit_listing(2)), "");
    ASSERT_EQ(parser.unit_count, 2);
    EXPECT_EQ(parser.units[0].name, "D1");
    EXPECT_EQ(parser.units[1].container_name, "DISK2");
    parser.units[0].container_type = 5;  // what the inventory adds must stay on a refusal

    struct Case {
        const char* name;
        std::string command;
        std::string answer;
        std::string status;
        int unit_count;  // after the parse; 2 = the table above untouched
    } cases[] = {
        {"a short line among the rows", "show units", unit_listing(1) + "  D7 junk\r\n" + unit_row("D2", "X") + "\r\n",
         "XCLI", 2},
        {"a single blank line is filler", "show units", unit_listing(1) + " \r\n" + unit_row("D2", "X") + "\r\n", "", 2},
        {"a last row without a carriage return is never read", "show units", unit_listing(2) + unit_row("D3", "X"), "",
         2},
        {"a trailing blank in the command", "show units ", unit_listing(3), "", 3},
        {"an error in the first 20 characters", "show units", "\r\nError 8020: busy\r\n" + unit_listing(1), "8020", 2},
        {"the word Error further on is not seen", "show units", unit_listing(1) + unit_row("D2", "Error") + "\r\n",
         "", 2},
        {"an empty listing", "show units", "\r\nNo LUNs\r\n", "NoUn", 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(parse("show units", unit_listing(2)), "");
        parser.units[0].container_type = 5;
        EXPECT_EQ(parse(c.command, c.answer), c.status) << c.name;
        EXPECT_EQ(parser.unit_count, c.unit_count) << c.name;
        if (c.unit_count == 2 && c.status != "") {
            EXPECT_EQ(parser.units[0].container_type, 5) << c.name;
            EXPECT_EQ(parser.units[1].name, "D2") << c.name;
        }
    }
}

TEST_F(CliParserWalk, CapacitiesCutFieldsAndDropRows) {
    use_installed_rules();
    std::string answer = unit_listing(max_units + 2);
    answer += unit_row("D1234567890", "CONTAINER_NAME_TOO_LONG") + "\r\n";
    ASSERT_EQ(parse("show units", answer), "");
    EXPECT_EQ(parser.unit_count, max_units);
    EXPECT_EQ(parser.units_listed, max_units + 3);  // what the inventory says is not held
    EXPECT_EQ(parser.units[max_units - 1].name, "D" + std::to_string(max_units));

    answer = device_heading;
    for (int i = 0; i < max_devices + 2; ++i) {
        answer += device_entry("DISK" + std::to_string(10000 + i), "VERYLONGUSER", "7");
    }
    ASSERT_EQ(parse("show dev full", answer), "");
    EXPECT_EQ(parser.device_count, max_devices);
    EXPECT_EQ(parser.devices_listed, max_devices + 2);
    EXPECT_EQ(parser.devices[max_devices - 1].name, "DISK" + std::to_string(10000 + max_devices - 1));
    EXPECT_EQ(parser.devices[0].used_by, "VERYLONGU");

    // A listing that needs a cut row: the long name is cut to 9 characters.
    ASSERT_EQ(parse("show units", unit_listing(1) + unit_row("D1234567890", "CONTAINER_NAME") + "\r\n"), "");
    EXPECT_EQ(parser.unit_count, 2);
    EXPECT_EQ(parser.units[1].name, "D12345678");
    EXPECT_EQ(parser.units[1].container_name, "CONTAINER");
}

TEST_F(CliParserWalk, FullDeviceListingSkipsMisconfiguredDevices) {
    use_installed_rules();
    const std::string answer = device_heading + device_entry("DISK10000", "M1", "1000") +
                               device_entry("DISK10100", "", "2000", "         Misconfigured: no such device") +
                               device_entry("DISK10200", "D5", "NOT") +
                               device_entry("DISK10300", "", "4000", "         Partitions:") +
                               device_entry("DISK10400", "", "5000");
    ASSERT_EQ(parse("show dev full", answer), "");
    ASSERT_EQ(parser.device_count, 4);
    struct Row {
        const char* name;
        const char* used_by;
        long long size;
        int partitioned;
    } expected[] = {
        {"DISK10000", "M1", 1000, 0},
        {"DISK10200", "D5", -1, 0},
        {"DISK10300", "", 4000, 1},
        {"DISK10400", "", 5000, 0},
    };
    for (int i = 0; i < 4; ++i) {
        const DeviceRow& row = parser.devices[static_cast<std::size_t>(i)];
        EXPECT_EQ(row.name, expected[i].name) << i;
        EXPECT_EQ(row.used_by, expected[i].used_by) << i;
        EXPECT_EQ(row.size, expected[i].size) << i;
        EXPECT_EQ(row.partitioned, expected[i].partitioned) << i;
    }

    // The short listing: the rows alone.
    ASSERT_EQ(parse("show device", device_heading + lines({device_row("DISK20000", "D1"), device_row("DISK20100", "")})),
              "");
    ASSERT_EQ(parser.device_count, 2);
    EXPECT_EQ(parser.devices[0].used_by, "D1");
    EXPECT_EQ(parser.devices[1].name, "DISK20100");
    EXPECT_EQ(parser.devices[1].used_by, "");
    EXPECT_EQ(parser.devices[2].name, "");  // rows of the earlier listing are gone
}

std::string connection_listing(std::initializer_list<std::string> rows) {
    std::string text = lines({"Connection                                                                Unit",
                              "   Name          Operating system    Controller  Port    Address    Status   Offset", ""});
    for (const std::string& row : rows) text += row;
    return text;
}

std::string connection(const std::string& name, const std::string& controller, const std::string& address,
                       const std::string& status, int offset, const std::string& wwid) {
    char row[160];
    std::snprintf(row, sizeof row, "%-17s%-20s%-14s%-8d%-11s%-14s%d", name.c_str(), "WINNT", controller.c_str(), 1,
                  address.c_str(), status.c_str(), offset);
    return lines({row, "           HOST_ID=" + wwid + "         ADAPTER_ID=" + wwid});
}

TEST_F(CliParserWalk, ConnectionsWithAndWithoutAddress) {
    use_installed_rules();
    const std::string answer = connection_listing({
        connection("HOSTA1", "THIS", "011100", "OL this", 0, "1000-0000-C920-A7DB"),
        connection("HOSTA2", "OTHER", "", "OL other", 100, "1000-0000-C920-A7DC"),
        connection("HOSTB1", "THIS", "", "offline", 7, "1000-0000-C930-0001"),
        connection("HOSTB2", "OTHER", "012200", "OL other", 12, "1000-0000-C930-0002"),
    });
    ASSERT_EQ(parse("show conn", answer), "");
    struct Row {
        const char* name;
        const char* controller;
        const char* status;
        int offset;
        const char* adapter;
    } expected[] = {
        {"HOSTA1", "THIS", "OL this", 0, "1000-0000-C920-A7DB"},
        {"HOSTA2", "OTHER", "OL other", 100, "1000-0000-C920-A7DC"},
        {"HOSTB1", "THIS", "offline", 7, "1000-0000-C930-0001"},
        {"HOSTB2", "OTHER", "OL other", 12, "1000-0000-C930-0002"},
    };
    for (int i = 0; i < 4; ++i) {
        const ConnectionRow& row = parser.connections[static_cast<std::size_t>(i)];
        EXPECT_EQ(row.Name, expected[i].name) << i;
        EXPECT_EQ(row.OS, "WINNT") << i;
        EXPECT_EQ(row.Controller, expected[i].controller) << i;
        EXPECT_EQ(row.Status, expected[i].status) << i;
        EXPECT_EQ(row.Offset, expected[i].offset) << i;
        EXPECT_EQ(row.AdapterId, expected[i].adapter) << i;
    }
    EXPECT_EQ(parser.connections[4].Name, "");

    // A listing that ends behind a row's address is refused and the table stays.
    const std::string cut =
        answer.substr(0, answer.rfind("HOSTB2")) + "HOSTB2" + std::string(60, ' ') + "WINNT  OTHER  1  012200";
    EXPECT_EQ(parse("show conn", cut), "XCLI");
    EXPECT_EQ(parser.connections[3].Name, "HOSTB2");
}

TEST_F(CliParserWalk, ConnectionRulesThatDoNotMoveAreRefused) {
    use_rules("show conn\nrepeat\nfind Name\nrepeat end\nend\n");
    EXPECT_EQ(parse("show conn", connection_listing({connection("H1", "THIS", "011100", "OL this", 0, "1-2")})),
              "XCLI");
}

// Rules of the named-object sections, small but laid out by position as the
// walks read them.
const char* const named_rules =
    "show <device>\n"
    "find ---\nstop\nskip 1\nstop\n#\n#\n#\n"
    "assign device_name\nskip 4\nassign unit_name\nstop\n"
    "find Size:\nskip 1\nassign size\nstop\nend\n"
    "show <unit>\n"
    "find ---\nstop\nskip 1\nstop\n"
    "assign Unitname\nassign Unituses\nstop\n"
    "find Size:\nskip 1\nassign Size\nassign preferred_path\nassign Size\nstop\nend\n";

TEST_F(CliParserWalk, NamedObjectIsLookedUpAmongDisksThenUnits) {
    use_rules(named_rules);
    parser.devices[0].name = "DISK10000";
    parser.devices[1].name = "DISK10100";
    parser.device_count = 2;
    parser.units[0].name = "D1";
    parser.units[0].container_name = "DISK10100";
    parser.unit_count = 1;

    const std::string disk_answer = device_heading + device_entry("DISK10100", "D1", "3000");
    ASSERT_EQ(parse("show disk10100", disk_answer), "");
    EXPECT_EQ(parser.devices[1].used_by, "D1");
    EXPECT_EQ(parser.devices[1].size, 3000);
    EXPECT_EQ(parser.container.member_count, 1);
    EXPECT_EQ(parser.command, "show disk10100");  // the real command is kept

    // Misconfigured lines under the row: the row's pairs only.
    const std::string misconfigured = device_heading + device_entry("DISK10000", "M1", "5000", "  Misconfigured");
    ASSERT_EQ(parse("show DISK10000", misconfigured), "");
    EXPECT_EQ(parser.devices[0].used_by, "M1");
    EXPECT_EQ(parser.devices[0].size, 0);

    // A first run whose find fails refuses the answer; the row stays.
    EXPECT_EQ(parse("show DISK10000", "no heading here\r\n"), "XCLI");
    EXPECT_EQ(parser.devices[0].used_by, "M1");

    const std::string unit_answer =
        unit_listing(0) + lines({unit_row("D1", "DISK10100"), "        State:", "        Size:   777 blocks"});
    ASSERT_EQ(parse("show D1", unit_answer), "");
    // "preferred_path" takes the pair behind it along: the empty Size is not read.
    EXPECT_EQ(parser.units[0].size, 777);
    EXPECT_EQ(parser.units[0].container_name, "DISK10100");

    // A disk beyond the count, or a count out of range, is not looked up: the
    // answer is read as a container's, which these rules do not know.
    parser.device_count = 1;
    EXPECT_EQ(parse("show DISK10100", disk_answer), "XCLI");
    parser.device_count = 200;
    parser.unit_count = -3;
    EXPECT_EQ(parse("show D1", unit_answer), "XCLI");
    EXPECT_EQ(parser.units[0].size, 777);
}

std::string container_answer(const std::string& type, const std::vector<std::string>& members,
                             const std::string& state) {
    std::string text = lines({"Name          Storageset                     Uses             Used by", dashes, ""});
    char row[160];
    std::snprintf(row, sizeof row, "%-14s%-31s%-17s%s", "M1", type.c_str(), members[0].c_str(), "D1");
    text += lines({row});
    for (std::size_t i = 1; i < members.size(); ++i) text += lines({std::string(45, ' ') + members[i]});
    text += lines({"        Switches:", "          POLICY (for replacement) = BEST_PERFORMANCE", "        State:",
                   "          " + state});
    for (std::size_t i = 0; i < members.size(); ++i) {
        text += lines({"          " + members[i] + " (member  " + std::to_string(i) + ") is NORMAL"});
    }
    return text + lines({"        Size:            4000 blocks"});
}

TEST_F(CliParserWalk, ContainerMembersStateAndSize) {
    use_installed_rules();
    std::vector<std::string> members;
    for (int i = 0; i < 30; ++i) members.push_back("DISK" + std::to_string(10000 + 100 * i));
    ASSERT_EQ(parse("show M1", container_answer("mirrorset", members, "RECONSTRUCTING")), "");
    EXPECT_EQ(parser.container.name, "M1");
    EXPECT_EQ(parser.container.type, 2);
    EXPECT_EQ(parser.container.state, 2);
    EXPECT_EQ(parser.container.size, 4000);
    EXPECT_EQ(parser.container.member_count, 24);  // no more than the members held
    EXPECT_EQ(parser.container.members[0], "DISK10000");
    EXPECT_EQ(parser.container.members[23], "DISK12300");

    struct Case {
        std::string type;
        std::string state;
        int type_code;
        int state_code;
    } cases[] = {
        {"raidset", "NORMAL", 5, 1},   {"stripeset", "REDUCED", 3, 3}, {"concatset", "INOPERATIVE", 0, 4},
        {"jbod", "RECON", 1, 2},       {"stripemirror", "INOP", 4, 4}, {"mirrorset", "ODD", 2, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(parse("show M1", container_answer(c.type, {"DISK10000", "DISK10100"}, c.state)), "") << c.type;
        EXPECT_EQ(parser.container.type, c.type_code) << c.type;
        EXPECT_EQ(parser.container.state, c.state_code) << c.state;
        EXPECT_EQ(parser.container.member_count, 2) << c.type;
        EXPECT_EQ(parser.container.members[2], "") << c.type;
    }

    // An answer that ends among the member rows is refused; the container stays.
    const std::string cut = container_answer("mirrorset", {"DISK10000", "DISK10100"}, "NORMAL");
    EXPECT_EQ(parse("show M1", cut.substr(0, cut.find("        Switches"))), "XCLI");
    EXPECT_EQ(parser.container.type, 2);
    EXPECT_EQ(parser.container.members[1], "DISK10100");
}

TEST_F(CliParserWalk, ControllerFactsGiveTheFirmwareVersion) {
    use_installed_rules();
    parser.firmware_version = "old";
    const std::string other = lines({"Controller:", "        RQX80 ZG2 Software V85B-1 Hardware E05"});
    ASSERT_EQ(parse("show other", other), "");
    EXPECT_EQ(parser.firmware_version, "old");
    const std::string mine = lines({"Controller:", "        RQX80 ZG1 Software V86P-0 Hardware E05"});
    ASSERT_EQ(parse("show this", mine), "");
    EXPECT_EQ(parser.firmware_version, "V86P-0");
}

}  // namespace
}  // namespace zov
