#include "controller/rules_interpreter.h"

#include <gtest/gtest.h>

#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

std::string pairs_text(const RulePairs& pairs) {
    std::string text;
    for (const RulePair& p : pairs) text += p.name + "=" + p.value + ";";
    return text;
}

struct RuleRun {
    RulePairs pairs;
    int counter = 0;
    int cursor = 0;
    int find_result = 0;
    bool ok = true;
};

RuleRun run(const std::string& text, const RuleList& rules) {
    RuleRun r;
    r.ok = run_rules(text, rules, r.counter, r.pairs, r.cursor, r.find_result);
    return r;
}

TEST(RunRules, FindSkipAssign) {
    struct Case {
        const char* name;
        std::string text;
        RuleList rules;
        std::string pairs;
        int cursor;
    } cases[] = {
        {"find then assign the next word", "Unit D1 uses DISK100", {"find uses", "skip 1", "assign Unituses"},
         "Unituses=DISK100;", 20},
        {"absent word leaves an empty value", "abc", {"find xyz", "assign Name"}, "Name=;", -1},
        {"NO prefix of WRITEBACK is kept", "cache NOWRITEBACK_CACHE x",
         {"find WRITEBACK", "assign wb"}, "wb=NOWRITEBACK_CACHE;", 23},
        {"plain WRITEBACK after a blank", "cache WRITEBACK_CACHE", {"find WRITEBACK", "assign wb"},
         "wb=WRITEBACK_CACHE;", 21},
        {"skip counts words", "a b c d", {"skip 2", "assign w"}, "w=c;", 5},
        {"skip of text is zero", "a b", {"skip x", "assign w"}, "w=a;", 1},
        {"skip past the end", "a b", {"skip 5", "assign w"}, "w=;", -1},
        {"find with only blanks left does not move", "a   ", {"skip 1", "find a", "assign w"}, "w=;", 4},
        {"unknown operations are passed over", "x y", {"frobnicate", "assign w"}, "w=x;", 1},
    };
    for (const Case& c : cases) {
        RuleRun r = run(c.text, c.rules);
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(pairs_text(r.pairs), c.pairs) << c.name;
        EXPECT_EQ(r.cursor, c.cursor) << c.name;
    }
}

TEST(RunRules, StopsAndResumes) {
    const RuleList rules = {"assign a", "stop", "assign b", "repeat", "assign c"};
    RuleRun r;
    r.ok = run_rules("one two three", rules, r.counter, r.pairs, r.cursor, r.find_result);
    EXPECT_EQ(r.counter, 2);
    EXPECT_EQ(pairs_text(r.pairs), "a=one;");
    run_rules("one two three", rules, r.counter, r.pairs, r.cursor, r.find_result);
    EXPECT_EQ(r.counter, 4);
    EXPECT_EQ(pairs_text(r.pairs), "a=one;b=two;");
}

TEST(RunRules, SearchForRunsWhileFindsSucceedAndRestoresTheCursor) {
    const RuleList rules = {"SearchFor", "find Size:", "skip 1", "assign Size", "EndSearch", "assign after"};
    RuleRun found = run("Unit D1 Size: 100 blocks", rules);
    EXPECT_EQ(pairs_text(found.pairs), "Size=100;after=Unit;");
    EXPECT_EQ(found.counter, 6);
    RuleRun missing = run("Unit D1 no size", rules);
    EXPECT_EQ(pairs_text(missing.pairs), "after=Unit;");
    EXPECT_EQ(missing.cursor, 4);
}

TEST(RunRules, WhileNotWalksUpToTheLimitWord) {
    // Members listed before "State:": each body pass takes one member.
    const std::string text = "M1 members: DISK1 DISK2 DISK3 State: NORMAL";
    const RuleList rules = {"WhileNot State:", "find members:", "skip 1", "assign member", "EndWhileNot",
                            "assign next"};
    RuleRun r = run(text, rules);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(pairs_text(r.pairs), "member=DISK1;member=DISK2;member=DISK3;next=M1;");
    EXPECT_EQ(r.counter, 6);

    // A set-up find that lands on position 0 counts as not found: no body pass.
    RuleRun at_start = run("members: DISK1 State:", rules);
    EXPECT_EQ(pairs_text(at_start.pairs), "next=members:;");
}

TEST(RunRules, MalformedRulesFailOrEndButNeverHang) {
    EXPECT_FALSE(run("a b", {"skip -1"}).ok);
    EXPECT_TRUE(run("a b", {"WhileNot b", "find zz"}).ok);             // no end marker
    EXPECT_TRUE(run("a b c", {"WhileNot c", "skip 0", "find a", "skip 0", "EndWhileNot"}).ok);
    EXPECT_TRUE(run("", {"SearchFor"}).ok);
    EXPECT_TRUE(run("x", {"find \"", "assign \"a b\""}).ok);
}

TEST(Words, QuotesAndTrimming) {
    std::size_t position = 0;
    EXPECT_EQ(get_word("assign \"Current Unit\"", position), "assign");
    EXPECT_EQ(get_word("assign \"Current Unit\"", position), "Current Unit");
    position = 0;
    EXPECT_EQ(get_word("\t find\r\nx", position), "find");
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(trim_line("\r\n\tshow units \r\n"), "show units ");
    EXPECT_EQ(trim_line("a\tb"), "a");
    EXPECT_EQ(trim_line("\n\n"), "");
}

TEST(SplitRowRules, CopiesEveryRepeatBlock) {
    RuleList rows;
    split_row_rules({"find x", "repeat", "assign a", "repeat end", "skip 1", "repeat", "assign b"}, rows);
    EXPECT_EQ(rows, (RuleList{"assign a", "stop", "assign b", "stop"}));
}

TEST(LoadRuleSection, FirstMatchingSectionAndFirmwareBranches) {
    test::TempDir dir;
    const std::string path = dir / "shoThisRules.txt";
    test::write_file(path,
                     "show units\r\nfind LUN\r\nend\r\n"
                     "show units full\r\nfind Geometry\r\nend\r\n"
                     "show this\r\nfind a\r\nif KCF8.5\r\nfind new\r\nelse if KCF8.0\r\nfind old\r\n"
                     "endif\r\nfind z\r\nend\r\n" +
                         std::string(100, 'x') + "\r\nshow conn\r\n" + std::string(90, 'y') + "\r\nend\r\n");
    RuleList rules;
    EXPECT_EQ(load_rule_section(path, "show units", "", rules), 0);
    EXPECT_EQ(rules, (RuleList{"find LUN"}));
    EXPECT_EQ(load_rule_section(path, "show units full", "", rules), 0);
    EXPECT_EQ(rules, (RuleList{"find Geometry"}));
    EXPECT_EQ(load_rule_section(path, "show this", "KCF8.5", rules), 0);
    EXPECT_EQ(rules, (RuleList{"find a", "find new", "find z"}));
    EXPECT_EQ(load_rule_section(path, "show this", "KCF8.0", rules), 0);
    EXPECT_EQ(rules, (RuleList{"find a", "find old", "find z"}));
    EXPECT_EQ(load_rule_section(path, "show this", "", rules), 0);
    EXPECT_EQ(rules, (RuleList{"find a", "find z"}));
    EXPECT_EQ(load_rule_section(path, "show conn", "", rules), 0);  // long lines come in 84-byte pieces
    EXPECT_EQ(rules, (RuleList{std::string(84, 'y'), std::string(6, 'y')}));
    EXPECT_EQ(load_rule_section(path, "show nothing", "", rules), 0);
    EXPECT_TRUE(rules.empty());

    {
        test::RecordingClock clock;
        EXPECT_EQ(load_rule_section(dir / "missing.txt", "show units", "", rules), 1);
        EXPECT_EQ(clock.waits(), std::vector<int>(9, 1));  // ten attempts a second apart
    }

    // The reverse order hands the full listing's rules to the short command.
    test::write_file(path, "show units full\nfind Geometry\nend\nshow units\nfind LUN\nend\n");
    EXPECT_EQ(load_rule_section(path, "show units", "", rules), 0);
    EXPECT_EQ(rules, (RuleList{"find Geometry"}));
}

}  // namespace
}  // namespace zov
