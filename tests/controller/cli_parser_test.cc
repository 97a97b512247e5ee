#include "controller/cli_parser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

TEST(CliParserClassification, StatusOfAnswers) {
    struct Case {
        const char* name;
        std::string command;
        std::string answer;
        std::string status;
    } cases[] = {
        {"error code after the word", "show units", "Error 8020: busy\r\n", "8020"},
        {"error inside the first 20", "show D1", "\r\n%CLI-Error 6070: no unit\r\n", "6070"},
        {"error beyond the first 20 is not seen", "cl cl", "01234567890123456789Error 6070", ""},
        {"error without a code", "show units", "Error", "XCLI"},
        {"warning", "show this", "WARNING: battery low", "WARN"},
        {"critical", "show this", "  CRITICAL fault", "CRIT"},
        {"information", "show this", "INFORMATION: ok", "INFO"},
        {"error wins over warning", "show this", "WARNING Error 1111", "1111"},
        {"empty answer", "show units", "", "XCLI"},
        {"no devices", "show dev full", "\r\nNo devices\r\n", "NoDv"},
        {"no devices, short form", "show device", "No devices", "NoDv"},
        {"no units", "show units full", "\r\nNo LUNs\r\n", "NoUn"},
        {"no units, trailing blank kept", "show units ", "No LUNs", "NoUn"},
        {"no connections", "show conn", "\r\nNo connections\r\n", "NoCo"},
        {"command trimmed of tabs and line ends", "\tshow conn\r\n", "No connections", "NoCo"},
        {"named object", "show D1", "No LUNs", "NoUn"},
        {"controller facts have no empty table", "show this", "No LUNs", ""},
        {"other commands are not parsed", "cl cl", "No LUNs", ""},
        {"no devices is not a unit listing's text", "show units", "No devices", ""},
    };
    CliParser parser("/nowhere/", "");
    for (const Case& c : cases) {
        parser.status = "stale";
        parser.set_command(c.command);
        parser.parse_answer(c.answer);
        EXPECT_EQ(parser.status, c.status) << c.name;
    }
}

TEST(CliParserClassification, TablesKeepTheirRowsAndFieldsAreCut) {
    CliParser parser("/nowhere/", "show units");
    parser.units[0].name = "D1";
    parser.unit_count = 1;
    parser.parse_answer("Error 8020: busy");
    parser.parse_answer("No LUNs");
    EXPECT_EQ(parser.units[0].name, "D1");
    EXPECT_EQ(parser.unit_count, 1);

    assign_field(parser.units[1].name, "D1234567890", UnitRow::name_capacity);
    EXPECT_EQ(parser.units[1].name, "D12345678");
}

TEST(CliParserRules, LoadReportsWhetherTheRulesFileOpens) {
    test::TempDir dir;
    test::RecordingClock clock;
    CliParser parser(dir.path() + "/", "show units");
    EXPECT_FALSE(parser.load_rules());
    EXPECT_EQ(clock.waits(), std::vector<int>(9, 1));  // 10 attempts a second apart
    test::write_file(dir / "shoThisRules.txt", "show units\nend\n");
    EXPECT_TRUE(parser.load_rules());
}

TEST(CliParserRules, SectionsAreReadAgainWhenTheFileChanges) {
    test::TempDir dir;
    const std::string path = dir / "shoThisRules.txt";
    test::write_file(path, "show units\nfind LUN\nend\nshow conn\nfind Name\nend\n");
    CliParser parser(dir.path() + "/", "show units");
    ASSERT_TRUE(parser.load_rules());
    EXPECT_EQ(parser.rules, (std::vector<std::string>{"find LUN"}));
    parser.set_command("show conn");
    ASSERT_TRUE(parser.load_rules());
    EXPECT_EQ(parser.rules, (std::vector<std::string>{"find Name"}));

    // A new file in its place, even within the same clock tick, is read anew.
    test::write_file(path + ".new", "show units\nfind Unit\nskip 1\nend\n");
    std::filesystem::rename(path + ".new", path);
    parser.set_command("show units");
    ASSERT_TRUE(parser.load_rules());
    EXPECT_EQ(parser.rules, (std::vector<std::string>{"find Unit", "skip 1"}));

    // The firmware selector chooses other branches of the same section.
    test::write_file(path, "show this\nif KCF8.5\nfind new\nendif\nend\n");
    parser.set_command("show this");
    ASSERT_TRUE(parser.load_rules());
    EXPECT_TRUE(parser.rules.empty());
    parser.firmware_selector = "KCF8.5";
    ASSERT_TRUE(parser.load_rules());
    EXPECT_EQ(parser.rules, (std::vector<std::string>{"find new"}));
}

}  // namespace
}  // namespace zov
