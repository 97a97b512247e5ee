// The controller pair's identity, its command console LUN and SCSI mode, and
// this node's connection text, read from a simulated array whose
// controllers are changed between the checks.
#include <gtest/gtest.h>

#include "core/run_state.h"
#include "storage/controller_identity.h"
#include "storage/storage_fixture.h"
#include "storage/storage_state.h"

namespace zov {
namespace {

using Identity = test::StorageHost;

TEST_F(Identity, FirmwareDecidesWhatTheArrayIsUsedFor) {
    ASSERT_TRUE(start("identity.scn", "SUB8"));
    struct Case {
        const char* behaviour;
        const char* directive;  // applied to the live array first
        const char* allow_firmware;
        const char* allow_support;
        const char* support;
        bool usable;
        const char* family;
        const char* pair_id;
        const char* label;
        bool multibus;
    } cases[] = {
        {"V86 with P: clones and snapshots", "", "", "", "clone_snap", true, "V86", "ZG70000001ZG70000002",
         "SN:ZG70000002&-&SN:ZG70000001_RQX&-&V86P", false},
        {"V85 with B: clones only", "sim controller this firmware=V85B-0", "", "", "clone", true, "V85",
         "ZG70000001ZG70000002", "SN:ZG70000002&-&SN:ZG70000001_RQX&-&V85B", false},
        {"another family is unsupported", "sim controller this firmware=V87S-1", "", "", "none", false, "V87",
         "ZG70000001ZG70000002", "SN:ZG70000002&-&SN:ZG70000001_RQX&-&V87S", false},
        {"unless it is allowed", "", "V87", "", "clone_snap", true, "V87", "ZG70000001ZG70000002",
         "SN:ZG70000002&-&SN:ZG70000001_RQX&-&V87S", false},
        {"the configured support word wins", "sim controller this firmware=V85Q-3", "", "clone", "clone", true, "V85",
         "ZG70000001ZG70000002",
         "SN:ZG70000002&-&SN:ZG70000001_RQX&-&V85Q", false},
        {"multibus failover is noticed", "sim controller this failover=multibus", "", "", "clone_snap", true, "V85",
         "ZG70000001ZG70000002", "SN:ZG70000002&-&SN:ZG70000001_RQX&-&V85Q", true},
        {"a lone controller names itself only", "sim controller other present=no", "", "", "clone_snap", true,
         "V85", "ZG70000002", "SN:ZG70000002_RQX&-&V85Q", false},
    };
    for (const Case& c : cases) {
        if (*c.directive != '\0') sim(c.directive);
        allow_firmware = c.allow_firmware;
        allow_support = c.allow_support;
        agent_seen = true;
        std::string error = "stale";
        check_firmware(error, *parser, *session);
        EXPECT_EQ(error, "") << c.behaviour;
        EXPECT_EQ(firmware_support, c.support) << c.behaviour;
        EXPECT_EQ(agent_seen, c.usable) << c.behaviour;
        EXPECT_EQ(firmware_family, c.family) << c.behaviour;
        EXPECT_EQ(subsystem_pair_id, c.pair_id) << c.behaviour;
        EXPECT_EQ(subsystem_label, c.label) << c.behaviour;
        EXPECT_EQ(multibus, c.multibus) << c.behaviour;
        EXPECT_EQ(parser->firmware_selector, "KCF8.5") << c.behaviour;
    }

    // Without the agent nothing is asked and nothing is known.
    agent_seen = false;
    std::string error;
    check_firmware(error, *parser, *session);
    EXPECT_EQ(subsystem_pair_id, "none");
    EXPECT_EQ(subsystem_label, "none");
    EXPECT_EQ(firmware_support, "none");
}

TEST_F(Identity, CommandConsoleLunAndScsi3) {
    ASSERT_TRUE(start("identity.scn", "SUB8"));
    bool scsi3 = false, ccl = false;
    check_ccl(scsi3, ccl, *parser, *session);
    EXPECT_TRUE(scsi3);
    EXPECT_TRUE(ccl);
    EXPECT_TRUE(ccl_required);

    ccl_required = false;
    sim("sim controller this mode=scsi-2 ccl=off");
    check_ccl(scsi3, ccl, *parser, *session);
    EXPECT_FALSE(scsi3);
    EXPECT_FALSE(ccl);
    EXPECT_FALSE(ccl_required);
    sim("sim controller this mode=scsi-3");
    check_ccl(scsi3, ccl, *parser, *session);
    EXPECT_TRUE(scsi3);
    EXPECT_FALSE(ccl);
    EXPECT_NE(test::read_file(log_path).find("SCSI-3:yes, CCL:no"), std::string::npos) << test::read_file(log_path);

    agent_seen = false;
    scsi3 = ccl = true;
    check_ccl(scsi3, ccl, *parser, *session);
    EXPECT_FALSE(scsi3 || ccl);
}

TEST_F(Identity, ConnectionTextNamesTheOnlineConnections) {
    ASSERT_TRUE(start("identity.scn", "SUB8"));
    std::string error;
    check_firmware(error, *parser, *session);
    std::string text;
    build_connection_text(*parser, *session, text);
    EXPECT_EQ(text,
              "stor1 zg70000001zg70000002 hosta1_winnt_005_10000000c9200001_t&"
              "host!u!b1_win.nt_100_10000000c9200002_o&sunhost_sunos_020_10000000c9400001_t& "
              "10000000c920a7db_scsip0:&");

    agent_seen = false;
    build_connection_text(*parser, *session, text);
    EXPECT_EQ(text, "stor1 none none_none_000_0_none 10000000c920a7db_scsip0:&");
}

}  // namespace
}  // namespace zov
