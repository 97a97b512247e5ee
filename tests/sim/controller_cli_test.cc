// The simulated controllers: the clone and snapshot sequences the service
// sends, refusals that leave the array untouched, and answers laid out so
// that the words the service looks for are where it looks.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "block_layout.h"
#include "controller_cli.h"
#include "fabric.h"
#include "image_store.h"
#include "scenario.h"
#include "support/test_support.h"
#include "text/text_utils.h"

namespace zov::sim {
namespace {

constexpr double t0 = 1000000.0;

// The answer as the service's CLI execution leaves it: line ends removed,
// runs of blanks made one.
std::string cleaned(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

class SimController : public ::testing::Test {
protected:
    void SetUp() override { setenv("ZOV_TIME_SCALE", "1", 1); }

    void load(const std::string& scenario) {
        ScenarioEffects effects;
        ASSERT_EQ(apply_scenario("test.scn", scenario, s, effects, t0), "");
    }
    std::string run(const std::string& command, double now = t0) {
        return run_controller_command(s, command, now).answer;
    }
    // Runs a command that must succeed.
    void ok(const std::string& command, double now = t0) {
        std::string answer = run(command, now);
        EXPECT_EQ(answer, "\r\n") << command;
    }
    std::string state() const {
        nlohmann::json j;
        to_json(j, s);
        return j.dump();
    }
    // Carries out what the commands so far did to the blocks, as a save does.
    void commit() {
        ASSERT_EQ(images.apply(s.image_actions), "");
        s.image_actions.clear();
    }
    void write(const std::string& unit, const std::string& text, double now = t0) {
        ScenarioEffects effects;
        ASSERT_EQ(apply_directive("sim write " + unit + " " + text, s, effects, now), "");
        commit();
    }
    // The text an object of the array begins with.
    std::string data(const std::string& name) {
        commit();
        return images.text(block_path(s, name));
    }

    Subsystem s;
    test::TempDir san;
    ImageStore images{san.path()};
};

const char* const jbod_array = R"(
sim rate 1000
sim disk DISK10000 100000
sim disk DISK20000 100000
init DISK10000
add unit D1 DISK10000
sim write D1 alpha bravo
sim connection HOSTA1 adapter=10000000C920A7DB
)";

TEST_F(SimController, JbodCloneLeavesTheSplitMemberWithTheDataOfTheReduce) {
    load(jbod_array);
    ok("mirror DISK10000 J!S!7");
    EXPECT_EQ(s.find_unit("D1")->uses, "J!S!7");
    ok("set J!S!7 nopolicy");
    ok("set J!S!7 members=2");
    ok("init DISK20000");
    ok("set J!S!7 replace=DISK20000", t0);

    std::string halfway = cleaned(run("show J!S!7", t0 + 45));
    EXPECT_EQ(word_after(halfway, "State:"), "RECONSTRUCTING");
    EXPECT_EQ(word_before(halfway, "complete"), "45%");
    write("D1", "charlie", t0 + 50);

    std::string done = cleaned(run("show J!S!7", t0 + 100));
    EXPECT_EQ(word_after(done, "State:"), "NORMAL");
    EXPECT_EQ(done.find("complete"), std::string::npos);

    ok("reduce DISK20000", t0 + 101);
    commit();
    write("D1", "delta", t0 + 102);
    ok("add mirror J!S!8 DISK20000", t0 + 103);
    ok("init J!S!8 nodestroy", t0 + 103);
    ok("add unit D2 J!S!8", t0 + 103);
    ok("unmirror DISK10000", t0 + 104);
    ok("set D2 disable_access=all", t0 + 104);
    ok("set D2 enable_access=HOSTA1", t0 + 104);

    EXPECT_EQ(data("D2"), "charlie");
    EXPECT_EQ(data("D1"), "delta");
    EXPECT_EQ(s.find_container("J!S!7"), nullptr);
    EXPECT_EQ(s.find_unit("D1")->uses, "DISK10000");
    ASSERT_EQ(s.find_container("J!S!8")->members.size(), 1u);
    EXPECT_EQ(s.find_container("J!S!8")->members[0].name, "DISK20000");
    std::vector<PresentedLun> luns = presented_luns(s);
    ASSERT_EQ(luns.size(), 2u);
    EXPECT_EQ(luns[1].unit, "D2");
    EXPECT_EQ(luns[1].lun, 2);
    EXPECT_EQ(luns[1].connection, "HOSTA1");
}

TEST_F(SimController, MemberSplitBeforeItsCopyEndsHoldsOnlyTheCopiedPart) {
    load(jbod_array);
    commit();
    // Marks at the front and near the end of the unit: at 30% the copy has
    // passed the first and not the second.
    const std::string front(block_bytes, 'f'), back(block_bytes, 'b');
    const BlockPath unit = block_path(s, "D1");
    {
        int fd = ::open(images.image_path(unit.holder).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, front.data(), front.size(), 0), static_cast<ssize_t>(front.size()));
        ASSERT_EQ(::pwrite(fd, back.data(), back.size(), 90000 * block_bytes), static_cast<ssize_t>(back.size()));
        ::close(fd);
    }
    ok("mirror disk10000 m1");
    ok("SET M1 NOPOLICY");
    ok("set m1 members=2");
    ok("set m1 replace=disk20000", t0);
    ok("reduce DISK20000", t0 + 30);
    commit();
    std::string error;
    const BlockPath split = block_path(s, "DISK20000");
    EXPECT_EQ(images.read(split, 0, 1, error), front);
    EXPECT_EQ(images.read(split, 90000, 1, error), std::string(block_bytes, '\0'));
    EXPECT_EQ(images.read(block_path(s, "D1"), 90000, 1, error), back);
    EXPECT_EQ(error, "");
    EXPECT_EQ(word_after(cleaned(run("show M1", t0 + 31)), "State:"), "NORMAL");
}

TEST_F(SimController, StripeOfMirrorsCloneKeepsTheStripeOrder) {
    load(R"(
sim rate 1000000
sim disk DISK10000 100000
sim disk DISK20000 100000
sim disk DISK10100 100000
sim disk DISK20100 100000
sim disk DISK30000 100000
sim disk DISK30100 100000
add mirror M1 DISK10000 DISK20000
add mirror M2 DISK10100 DISK20100
add stripe S1 M1 M2
init S1
add unit D3 S1
sim write D3 0123456789
)");
    for (const char* m : {"M1", "M2"}) {
        ok(std::string("set ") + m + " nopolicy");
        ok(std::string("set ") + m + " members=3");
    }
    ok("init DISK30000");
    ok("init DISK30100");
    ok("set M1 replace=DISK30000");
    ok("set M2 replace=DISK30100");
    ok("set M1 policy=best_perf");
    ok("set M2 policy=best_perf");
    ok("reduce DISK30000 DISK30100", t0 + 1);
    ok("add mirror M!S!1 DISK30000", t0 + 1);
    ok("add mirror M!S!2 DISK30100", t0 + 1);
    ok("add stripe S!S!3 M!S!1 M!S!2", t0 + 1);
    ok("init S!S!3 nodestroy", t0 + 1);
    ok("add unit D4 S!S!3", t0 + 1);
    EXPECT_EQ(data("D4"), "0123456789");
    EXPECT_EQ(s.find_container("M1")->membership, 2);
    EXPECT_NE(run("show M1").find("BEST_PERFORMANCE"), std::string::npos);
}

TEST_F(SimController, SnapshotKeepsTheSourceDataOfItsCreation) {
    load(jbod_array);
    ok("init DISK20000");
    ok("add snap D2 DISK20000  D1");
    commit();
    write("D1", "later");
    EXPECT_EQ(data("D2"), "alpha bravo");
    EXPECT_EQ(data("D1"), "later");
    EXPECT_NE(cleaned(run("show D1")).find("CURRENT_SNAPSHOT_UNIT = D2"), std::string::npos);
    EXPECT_NE(cleaned(run("show units full")).find("SNAPSHOT_OF_UNIT = D1"), std::string::npos);
    EXPECT_EQ(run("del D1").substr(0, 10), "Error 2030");
    ok("del D2");
    ok("del D1");
    EXPECT_TRUE(s.units.empty());
}

const char* const refusal_array = R"(
sim disk DISK10000 100000
sim disk DISK20000 100000
sim disk DISK30000 100000
sim disk DISK40000 5000
sim disk DISK10100 100000
add mirror M1 DISK10000 DISK20000
init M1
add unit D1 M1
sim connection HOSTA1 adapter=10000000C920A7DB
)";

struct Refusal {
    const char* behaviour;
    const char* setup;  // scenario lines run before the command
    const char* command;
    const char* code;
};

TEST_F(SimController, RefusedCommandsAnswerTheirErrorAndChangeNothing) {
    const Refusal cases[] = {
        {"unknown command word", "", "frobnicate D1", "1000"},
        {"show of an unknown name", "", "show D9", "2000"},
        {"mirroring a mirrorset member", "", "mirror DISK10000 M2", "2020"},
        {"new storageset under a taken name", "", "mirror DISK30000 M1", "2010"},
        {"membership below the members present", "", "set M1 members=1", "3000"},
        {"replace while a policy is set", "set M1 members=3", "set M1 replace=DISK30000", "3040"},
        {"replace without a missing member", "set M1 nopolicy", "set M1 replace=DISK30000", "3010"},
        {"replace with a disk in use", "set M1 nopolicy\nset M1 members=3", "set M1 replace=DISK10000", "2020"},
        {"replace with a disk too small", "set M1 nopolicy\nset M1 members=3", "set M1 replace=DISK40000", "4020"},
        {"deleting a storageset a unit uses", "", "del M1", "2030"},
        {"deleting a disk", "", "del DISK30000", "2040"},
        {"unit name taken", "init DISK30000", "add unit D1 DISK30000", "2010"},
        {"unit on an uninitialised disk", "", "add unit D2 DISK30000", "2050"},
        {"unit number out of range", "init DISK30000", "add unit D200 DISK30000", "4000"},
        {"unit on a storageset in use", "", "add unit D2 M1", "2020"},
        {"unit D0 under the command console LUN", "init DISK30000", "add unit D0 DISK30000", "4030"},
        {"initialising a storageset a unit uses", "", "init M1", "2030"},
        {"initialising a member disk", "", "init DISK10000", "2020"},
        {"reducing every normal member", "", "reduce DISK10000 DISK20000", "3020"},
        {"reducing a disk outside any mirrorset", "", "reduce DISK30000", "3050"},
        {"unmirroring a two-member mirrorset", "", "unmirror DISK10000", "3030"},
        {"access for an unknown connection", "", "set D1 enable_access=NOSUCH", "5000"},
        {"snapshot on a container too small", "init DISK40000", "add snap D2 DISK40000 D1", "4020"},
        {"snapshot of a unit that has one", "init DISK30000\ninit DISK10100\nadd snap D2 DISK30000 D1",
         "add snap D3 DISK10100 D1", "4010"},
        {"stripeset of one member", "", "add stripe S1 DISK30000", "3060"},
        {"other controller absent", "sim controller other present=no", "show other", "6070"},
    };
    for (const Refusal& c : cases) {
        s = Subsystem{};
        load(std::string(refusal_array) + c.setup + "\n");
        const std::string before = state();
        const std::string answer = run(c.command);
        EXPECT_EQ(answer.substr(0, 11), std::string("Error ") + c.code + ":") << c.behaviour << ": " << answer;
        EXPECT_EQ(answer.substr(answer.size() - 2), "\r\n") << c.behaviour;
        EXPECT_EQ(state(), before) << c.behaviour;
    }
}

TEST_F(SimController, ListingsAreLinesOfTheServicesLayout) {
    load(std::string(refusal_array) + "set D1 prefer=other\nsim write D1 x\n");
    for (const char* command : {"show units", "show units full", "show dev full", "show device", "show conn",
                                "show M1", "show D1", "show DISK10000", "show this", "show other"}) {
        const std::string answer = run(command);
        ASSERT_GE(answer.size(), 2u) << command;
        EXPECT_EQ(answer.substr(answer.size() - 2), "\r\n") << command;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            if (answer[i] == '\n') {
                EXPECT_TRUE(i > 0 && answer[i - 1] == '\r') << command << " bare line feed";
            }
        }
    }
    // A short listing's rows are the lines behind the rule; each is a table row of more than 32 characters.
    for (const char* command : {"show units", "show device"}) {
        const std::string answer = run(command);
        std::size_t body = answer.find("---\r\n");
        ASSERT_NE(body, std::string::npos);
        std::size_t start = answer.find('\n', body) + 1;
        while (start < answer.size()) {
            std::size_t end = answer.find("\r\n", start);
            const std::size_t length = end - start;
            EXPECT_TRUE(length == 0 || length > 32) << command << ": " << answer.substr(start, length);
            start = end + 2;
        }
    }
    const std::string unit = cleaned(run("show D1"));
    std::string lower_unit = unit;
    to_lower(lower_unit);
    EXPECT_NE(lower_unit.find("switches: run"), std::string::npos);
    EXPECT_NE(lower_unit.find("online to the other"), std::string::npos);
    EXPECT_NE(lower_unit.find("preferred_path = other_controller"), std::string::npos);
    EXPECT_NE(lower_unit.find(" access: all state:"), std::string::npos);
    EXPECT_EQ(lower_unit.find("partition"), std::string::npos);
    ok("set D1 disable_access=all");
    ok("set D1 enable_access=HOSTA1");
    ok("set D1 nopreferred_path");
    lower_unit = cleaned(run("show D1"));
    to_lower(lower_unit);
    EXPECT_NE(lower_unit.find(" access: hosta1 state:"), std::string::npos);
    EXPECT_NE(lower_unit.find("nopreferred_path"), std::string::npos);

    const std::string conn = cleaned(run("show conn"));
    EXPECT_NE(conn.find("HOSTA1 WINNT THIS 1"), std::string::npos);
    EXPECT_NE(conn.find("OL this 0"), std::string::npos);
    EXPECT_NE(conn.find("ADAPTER_ID=1000-0000-C920-A7DB"), std::string::npos);

    const std::string mirror = cleaned(run("show M1"));
    EXPECT_NE(mirror.find("BEST_PERFORMANCE"), std::string::npos);
    ok("set M1 policy=best_fit");
    EXPECT_NE(run("show M1").find("BEST_FIT"), std::string::npos);
    ok("set M1 nopolicy");
    EXPECT_EQ(run("show M1").find("BEST_"), std::string::npos);
}

TEST_F(SimController, ControllerAnswersCarryIdentityAndModes) {
    struct Case {
        const char* directive;
        const char* serial;
        bool multibus, ccl, scsi3;
    } cases[] = {
        {"sim controller this serial=ZG1", "ZG1", false, true, true},
        {"sim controller this serial=ZG2 failover=multibus ccl=off mode=scsi-2", "ZG2", true, false, false},
    };
    for (const Case& c : cases) {
        s = Subsystem{};
        load(std::string(c.directive) + "\n");
        std::string answer = cleaned(run("show this"));
        EXPECT_EQ(word_before(answer, "Software"), c.serial);
        EXPECT_EQ(word_after(answer, "Software"), "V86P-0");
        to_lower(answer);
        EXPECT_EQ(answer.find("multibus") != std::string::npos, c.multibus) << c.directive;
        EXPECT_EQ(answer.find("console lun is disabled") == std::string::npos, c.ccl) << c.directive;
        EXPECT_EQ(contains_but_not(answer, "scsi-3", "scsi-2"), c.scsi3) << c.directive;
        EXPECT_EQ(word_before(cleaned(run("show other")), "Software"), "ZG80900002");
    }
}

TEST_F(SimController, FabricPresentsUnitsWithAccessThroughOnlineConnectionsAboveTheirOffset) {
    std::ifstream file(std::string(ZOV_SOURCE_DIR) + "/tests/sim/scenarios/mixed.scn");
    std::stringstream text;
    text << file.rdbuf();
    load(text.str());
    std::map<std::string, std::string> seen;  // connection -> "unit:lun ..."
    for (const PresentedLun& l : presented_luns(s)) {
        seen[l.connection] += l.unit + ":" + std::to_string(l.lun) + " ";
    }
    EXPECT_EQ(seen["HOSTA1"], "D101:1 D103:3 ");
    EXPECT_EQ(seen["HOSTA2"], "D101:1 D102:2 D103:3 ");
    EXPECT_EQ(seen.count("HOSTB1"), 0u);

    // The sizes the inventory reads: striped, parity and concatenated.
    EXPECT_NE(cleaned(run("show S1")).find("Size: 400000 blocks"), std::string::npos);
    EXPECT_NE(cleaned(run("show R1")).find("Size: 200000 blocks"), std::string::npos);
    EXPECT_NE(cleaned(run("show C1")).find("concatset"), std::string::npos);
    EXPECT_NE(cleaned(run("show C1")).find("Size: 120000 blocks"), std::string::npos);
    EXPECT_NE(cleaned(run("show D102")).find("ONLINE to the other controller"), std::string::npos);
}

const char* const partition_array = R"(
sim disk DISK10000 90000 partitions=3
sim disk DISK20000 100000
init DISK20000
add unit D1 DISK10000
add unit D2 DISK10000
sim write D2 on a partition
sim connection HOSTA1 adapter=10000000C920A7DB
)";

TEST_F(SimController, PartitionedDiskTakesOneUnitPerPartitionAndNothingElse) {
    load(partition_array);
    const std::string before = state();
    for (const char* refused : {"mirror DISK10000 M1", "add mirror M1 DISK10000 DISK20000",
                                "add snap D3 DISK10000 D1", "add stripe S1 DISK10000 DISK20000"}) {
        EXPECT_EQ(run(refused).substr(0, 11), "Error 2020:") << refused;
        EXPECT_EQ(state(), before) << refused;
    }
    ok("add unit D3 DISK10000");
    EXPECT_EQ(run("add unit D4 DISK10000").substr(0, 11), "Error 2020:");

    // Each unit holds a third of the disk, to the host as in the listings.
    const std::vector<PresentedLun> luns = presented_luns(s);
    ASSERT_EQ(luns.size(), 3u);
    for (const PresentedLun& l : luns) EXPECT_EQ(l.size, 30000) << l.unit;
    EXPECT_NE(cleaned(run("show D3")).find("on partition 3 of DISK10000"), std::string::npos);
    EXPECT_NE(cleaned(run("show D3")).find("Size: 30000 blocks"), std::string::npos);
    EXPECT_NE(cleaned(run("show DISK10000")).find("Partitions: 3 of 30000 blocks each, units: D1 D2 D3"),
              std::string::npos);
    EXPECT_EQ(data("D2"), "on a partition");
    EXPECT_EQ(data("D1"), "");

    // Partitions and complaints survive the state file.
    Subsystem copy;
    nlohmann::json j;
    to_json(j, s);
    from_json(j, copy);
    EXPECT_EQ(copy.find_disk("DISK10000")->partitions, 3);
    s.find_disk("DISK20000")->misconfigured = true;
    to_json(j, s);
    from_json(j, copy);
    EXPECT_TRUE(copy.find_disk("DISK20000")->misconfigured);
    EXPECT_NE(run("show DISK20000").find("\r\n         Misconfigured"), std::string::npos);
}

TEST_F(SimController, RaidsetRebuildIsShownUntilDone) {
    load("sim disk DISK10000 100\nsim disk DISK10100 100\nsim disk DISK10200 100\n"
         "add raidset R1 DISK10000 DISK10100 DISK10200\nsim rebuild R1 DISK10100\n");
    EXPECT_EQ(word_after(cleaned(run("show R1")), "State:"), "RECONSTRUCTING");
    EXPECT_NE(cleaned(run("show R1", t0 + 1e6)).find("DISK10100 (member 1) is RECONSTRUCTING"), std::string::npos);
    ScenarioEffects effects;
    EXPECT_EQ(apply_directive("sim rebuild R1 DISK10100 done", s, effects, t0), "");
    EXPECT_EQ(word_after(cleaned(run("show R1")), "State:"), "NORMAL");
    EXPECT_NE(apply_directive("sim rebuild R1 DISK20000", s, effects, t0).find("not a member"), std::string::npos);
}

TEST_F(SimController, RemoteCopyRolesAreShownWhereTheServiceLooks) {
    load("sim disk DISK10000 100\nsim disk DISK10100 100\ninit DISK10000\ninit DISK10100\n"
         "add unit D1 DISK10000\nadd unit D2 DISK10100\n"
         "sim unit D1 remote=target rcs=RCS1\nsim unit D2 history=RCS1\n");
    EXPECT_NE(cleaned(run("show units")).find("D1 DISK10000 RCS1\\PEER"), std::string::npos);
    EXPECT_NE(cleaned(run("show D1")).find("State: ONLINE to this controller Remote copy target of RCS1 Not reserved"),
              std::string::npos);
    // Only the unit's own answer names the log: the listings stay parseable.
    EXPECT_NE(run("show D2").find("Write history log of RCS1"), std::string::npos);
    EXPECT_EQ(run("show units full").find("Write history"), std::string::npos);
    ScenarioEffects effects;
    EXPECT_NE(apply_directive("sim unit D1 remote=source", s, effects, t0).find("initiator, target or none"),
              std::string::npos);
}

TEST_F(SimController, EmptyListingsSayTheyAreEmpty) {
    EXPECT_EQ(run("show units"), "No LUNs\r\n");
    EXPECT_EQ(run("show units full"), "No LUNs\r\n");
    EXPECT_EQ(run("show dev full"), "No devices\r\n");
    EXPECT_EQ(run("show conn"), "No connections\r\n");
    EXPECT_EQ(run("cl cl"), "\r\n");
}

}  // namespace
}  // namespace zov::sim
