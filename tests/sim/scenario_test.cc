// Scenario files: what each directive makes, and bad lines reported with the
// file, the line number and the fault.
#include <gtest/gtest.h>

#include "controller_cli.h"
#include "scenario.h"

namespace zov::sim {
namespace {

struct BadLine {
    const char* line;
    const char* complaint;  // part of the message
};

TEST(SimScenario, BadLineIsReportedWithFileLineAndFault) {
    const BadLine cases[] = {
        {"sim frobnicate", "unknown directive"},
        {"sim disk DISK1 100", "is not DISKpttll"},
        {"sim disk DISK70000 100", "is not DISKpttll"},
        {"sim disk DISK10000 -5", "not a positive number"},
        {"sim disk DISK10000 34359738369", "up to 2^35"},
        {"sim disk DISK10000 100", "already exists"},
        {"sim disk DISK10100 100 partitions=1", "partitions must be 2 to 8"},
        {"sim disk DISK10100 100 spare", "partitions=N or misconfigured"},
        {"sim connection C1 adapter=1000000000000001 address=nowhere", "6 digits or none"},
        {"sim rebuild DISK10000 DISK10000", "is not a raidset"},
        {"sim controller middle serial=X", "this or other"},
        {"sim controller this mode=scsi-4", "scsi-3 or scsi-2"},
        {"sim controller this colour=red", "unknown key"},
        {"sim connection C1 os=WINNT", "needs adapter"},
        {"sim connection C1 adapter=12345", "not a WWID"},
        {"sim connection C1 adapter=1000000000000001 port=3", "port must be 1 or 2"},
        {"sim host h1 boot=yesterday", "boot must be"},
        {"sim host h1 os=nt6", "nt4, nt5 or linux"},
        {"sim host h1 os=linux sysfs=/sys", "not the kernel's /sys"},
        {"sim host h1 sysfs=/tmp/x", "for a host with os=linux"},
        {"sim fault show", "needs an error code"},
        {"sim fault show 80201", "four digits"},
        {"sim fault show 8020 often", "not a number or always"},
        {"sim fault show 8020 after=some", "after= needs a number"},
        {"sim fault show 8020 2 after=1 3", "after the fault count"},
        {"sim write D9 text", "does not exist"},
        {"sim rate fast", "BLOCKS_PER_SECOND"},
        {"sim agent level=3", "level must be 1 or 2"},
        {"sim agent password=seventeen_chars_x", "1 to 16"},
        {"sim subsystem OTHER", "already named"},
        {"add unit D5 DISK99999", "Error 2000"},
        {"sim controller this serial=\"ZG 1", "unterminated quote"},
    };
    for (const BadLine& c : cases) {
        const std::string text = std::string("# header comment\nsim subsystem S1\nsim disk DISK10000 100\n") + c.line +
                                 "\nsim disk DISK20000 100\n";
        Subsystem s;
        ScenarioEffects effects;
        const std::string message = apply_scenario("bad.scn", text, s, effects, 1000.0);
        EXPECT_EQ(message.rfind("bad.scn:4: ", 0), 0u) << c.line << " -> " << message;
        EXPECT_NE(message.find(c.complaint), std::string::npos) << c.line << " -> " << message;
        EXPECT_EQ(s.find_disk("DISK20000"), nullptr) << "a line after the bad one ran: " << c.line;
    }
}

TEST(SimScenario, DirectivesBuildTheArrayAndItsSurroundings) {
    const std::string text = R"(
sim subsystem Sub7     # named once
sim controller this serial=zg1 firmware=v85s-0 failover=multibus ccl=off
sim controller other present=no
sim disk DISK10200 100000
sim disk DISK20307 50000
sim connection "HOST_A1" controller=other port=2 offset=100 adapter=1000-0000-c920-a7db status=offline
sim host HostA os=nt4 adapter=10000000C920A7DB:3 bootdisks=2 boot=none
sim fault "show units" 8020 2
sim fault agent init always
sim fault lost "set d101" after=2
sim fault "show d101" 2030 after=1 3
sim agent level=1 password=secret
sim rate 0
init DISK10200
add unit D101 DISK10200
sim unit D101 online=other inoperative=yes size=unknown
)";
    Subsystem s;
    ScenarioEffects effects;
    ASSERT_EQ(apply_scenario("good.scn", text, s, effects, 1000.0), "");
    EXPECT_EQ(s.name, "Sub7");
    EXPECT_EQ(s.this_controller.serial, "ZG1");
    EXPECT_EQ(s.this_controller.firmware, "V85S-0");
    EXPECT_FALSE(s.other_controller.present);
    EXPECT_EQ(s.failover, "multibus");
    EXPECT_FALSE(s.ccl);
    const Disk* d = s.find_disk("disk20307");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->port, 2);
    EXPECT_EQ(d->target, 3);
    EXPECT_EQ(d->lun, 7);
    const Connection* c = s.find_connection("HOST_A1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->adapter, "10000000C920A7DB");
    EXPECT_EQ(c->offset, 100);
    EXPECT_FALSE(c->online);
    ASSERT_EQ(effects.hosts.size(), 1u);
    EXPECT_EQ(effects.hosts[0].name, "hosta");
    EXPECT_EQ(effects.hosts[0].os, "nt4");
    EXPECT_FALSE(effects.hosts[0].boot_record);
    EXPECT_EQ(effects.hosts[0].adapters[0].port, 3);
    ASSERT_EQ(s.faults.size(), 4u);
    EXPECT_EQ(s.faults[0].prefix, "show units");
    EXPECT_EQ(s.faults[0].remaining, 2);
    EXPECT_EQ(s.faults[0].after, 0);
    EXPECT_EQ(s.faults[1].kind, "agent");
    EXPECT_EQ(s.faults[1].remaining, 0);
    EXPECT_EQ(s.faults[2].kind, "lost");
    EXPECT_EQ(s.faults[2].remaining, 1);
    EXPECT_EQ(s.faults[2].after, 2);
    EXPECT_EQ(s.faults[3].code, "2030");
    EXPECT_EQ(s.faults[3].remaining, 3);
    EXPECT_EQ(s.faults[3].after, 1);
    EXPECT_EQ(s.agent_level, 1);
    EXPECT_EQ(effects.password, "secret");
    EXPECT_TRUE(s.find_unit("D101")->inoperative);
    EXPECT_NE(run_controller_command(s, "show d101", 1000).answer.find("INOPERATIVE"), std::string::npos);
    EXPECT_NE(run_controller_command(s, "show units full", 1000).answer.find("Size:            NOT AVAILABLE\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace zov::sim
