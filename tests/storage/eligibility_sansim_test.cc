// Replication eligibility on simulated arrays: the reason tags and the free
// disks picked for one unit, and a job's selection checked together.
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

class Eligibility : public test::StorageHost {
protected:
    bool take_inventory(const std::string& scenario) {
        if (!start(scenario, "SUB6")) return false;
        std::string error;
        check_firmware(error, *parser, *session);
        get_basic(*parser, *session);
        return true;
    }
};

TEST_F(Eligibility, OneUnitsTagsAndDisks) {
    struct Case {
        const char* behaviour;
        const char* scenario;
        const char* unit;
        const char* method;
        int result;
        const char* tags;
        const char* target_disks;
    } cases[] = {
        {"a mirror of three splits a member off", "mirror3_no_free.scn", "D1", "clone", 0, "(clone-only)", ""},
        {"a snapshot of it needs a free disk", "mirror3_no_free.scn", "D1", "snap", 0, "(clone-only)(disks/size)",
         ""},
        {"so does a stripeset of such mirrors", "stripe_of_mirrors3.scn", "D1", "clone", 0, "(clone-only)", ""},
        {"a mirror of two takes the free disk that is large enough", "mirror2_one_free.scn", "D1", "clone", 1, "",
         "DISK40000 "},
        {"a raidset of five needs four disks", "raid5.scn", "D1", "clone", 0, "(raid-3/5)",
         "DISK20000 DISK20100 DISK20200 DISK20300 "},
        {"size 0 is only not online", "size0.scn", "D1", "clone", 0, "(not-online)", ""},
        {"so is a size the controller cannot tell", "unknown_size.scn", "D1", "clone", 0, "(not-online)",
         "DISK30000 "},
        {"a stripeset member missing from the disk list is sized from the stripeset", "misconfigured_member.scn",
         "D1", "clone", 1, "", "DISK30000 DISK30100 "},
        {"a disk missing from the list is sized from its unit", "misconfigured_member.scn", "D2", "clone", 1, "",
         "DISK30000 "},
        {"a unit with a snapshot", "snapshot_bcv.scn", "D1", "clone", 0, "(already-snapshot)", "DISK20000 "},
        {"a snapshot unit", "snapshot_bcv.scn", "D2", "snap", 0, "(already-snapshot)", "DISK20000 "},
        {"a replica's container", "snapshot_bcv.scn", "D3", "clone", 0, "(bcv)", "DISK20000 "},
        {"a stripeset needs a free disk per member", "stripe_one_free.scn", "D1", "clone", 0,
         "(clone-only)(disks/size)", "DISK30000 "},
        {"each stripeset member takes the smallest free disk that holds it", "stripe_unequal.scn", "D1", "clone", 1,
         "", "DISK30100 DISK30000 "},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(take_inventory(c.scenario)) << c.behaviour;
        const int row = unit_row(c.unit);
        ASSERT_GE(row, 0) << c.behaviour;
        EXPECT_EQ(check_cloneable(row, c.method, *parser, *session), c.result) << c.behaviour;
        const UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
        EXPECT_EQ(plan.reason_tags, c.tags) << c.behaviour;
        EXPECT_EQ(plan.target_disks, c.target_disks) << c.behaviour;
        EXPECT_EQ(plan.unit_name, c.unit) << c.behaviour;
    }
    // The stripeset's plan lists the members of both mirrorsets.
    ASSERT_TRUE(take_inventory("stripe_of_mirrors3.scn"));
    check_cloneable(0, "clone", *parser, *session);
    EXPECT_EQ(unit_plans[0].container_type, 4);
    EXPECT_EQ(unit_plans[0].members, "DISK10000 DISK20000 DISK30000 DISK10100 DISK20100 DISK30100 ");
    EXPECT_EQ(unit_plans[0].member_text, "s1 M1 3 DISK10000 DISK20000 DISK30000 M2 3 DISK10100 DISK20100 DISK30100 ");
}

// A mirror that still copies a member cannot give up one of its own for a
// clone: the member split off may be the one half copied. It can still take
// a new member, or be snapshot.
TEST_F(Eligibility, AMirrorStillCopyingAMember) {
    ASSERT_TRUE(take_inventory("stripe_mirror_copying.scn"));
    for (const char* command : {"sim rate 0", "set M1 nopolicy", "set M1 members=3", "set M1 replace=DISK40000",
                                "set M4 nopolicy", "set M4 members=3", "set M4 replace=DISK60000"}) {
        ASSERT_EQ(sim(command).find("Error"), std::string::npos) << command;
    }
    build_unit_list(*parser, *session);
    EXPECT_EQ(subsys_units, "D1(clone-only)(reconstructing) D2(reconstructing) ");
    EXPECT_EQ(unit_states[static_cast<std::size_t>(unit_row("D2"))].recon, 0);
    EXPECT_EQ(replication_texts(unit_plans[static_cast<std::size_t>(unit_row("D2"))].reason_tags, 2, "clone_snap").clone,
              "no:container reconstructing");

    std::string error;
    make_cloneable_list(*parser, *session, "D1", "clone", error);
    EXPECT_EQ(error, "- CANNOT CLONE ALL SELECTED UNITS(clone-only)(reconstructing)");
    make_cloneable_list(*parser, *session, "D2", "snap", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(unit_plans[static_cast<std::size_t>(unit_row("D2"))].target_disks, "DISK40100 ");
}

TEST_F(Eligibility, SelectedUnitsShareTheFreeDisks) {
    struct Case {
        const char* behaviour;
        const char* scenario;
        const char* units;
        const char* method;
        const char* error;
    } cases[] = {
        {"a mirror of three is cloned without a free disk", "mirror3_no_free.scn", "D1", "clone", ""},
        {"but not snapshot", "mirror3_no_free.scn", "d1(clone-only)", "snap",
         "- CANNOT CLONE ALL SELECTED UNITS(clone-only)(disks/size)"},
        {"a member split off leaves the free disk to the next unit", "mirror3_one_free.scn", "D1 D2", "clone", ""},
        {"a raidset is accepted as it is", "raid5.scn", "D1(raid-3/5)", "clone", ""},
        {"the second unit finds the one free disk taken", "two_jbods_one_free.scn", "D1 D2", "clone",
         "- CANNOT CLONE ALL SELECTED UNITS(clone-only)(disks/size)"},
        {"a unit the array does not have", "two_jbods_one_free.scn", "D1 D3", "clone", "- UNIT NOT FOUND"},
        {"a unit with a snapshot", "snapshot_bcv.scn", "D1", "snap",
         "- CANNOT CLONE ALL SELECTED UNITS(already-snapshot)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(start(c.scenario, "SUB6")) << c.behaviour;
        std::string error = "stale";
        make_cloneable_list(*parser, *session, c.units, c.method, error);
        EXPECT_EQ(error, c.error) << c.behaviour;
    }

    // The free disk went to the first unit; on its own each would get it.
    // Checking a selection counts as a change of the storage picture, which
    // the next unit list clears.
    ASSERT_TRUE(start("two_jbods_one_free.scn", "SUB6"));
    std::string error;
    storage_changed = false;
    make_cloneable_list(*parser, *session, "D1 D2", "clone", error);
    EXPECT_TRUE(storage_changed);
    EXPECT_EQ(unit_plans[0].target_disks, "DISK20000 ");
    EXPECT_EQ(unit_plans[1].reason_tags, "(clone-only)(disks/size)");
    EXPECT_EQ(unit_plans[1].target_disks, "");
    build_unit_list(*parser, *session);
    EXPECT_FALSE(storage_changed);
    EXPECT_EQ(subsys_units, "D1 D2 ");
    EXPECT_EQ(unit_plans[1].target_disks, "DISK20000 ");

    // A mirror of three keeps the disk it looked at in its plan, but does
    // not hold it.
    ASSERT_TRUE(start("mirror3_one_free.scn", "SUB6"));
    make_cloneable_list(*parser, *session, "D1 D2", "clone", error);
    EXPECT_EQ(unit_plans[0].target_disks, "DISK40000 ");
    EXPECT_EQ(unit_plans[0].reason_tags, "");
    EXPECT_EQ(unit_plans[1].target_disks, "DISK40000 ");
}

TEST_F(Eligibility, AFailedContainerShowLeavesNoOtherUnitsMembers) {
    // D1's three-member mirror was shown last; D2's "show" then fails. D2
    // must not come out as a copy of D1's mirror, whose member a clone of D2
    // would split off.
    const char* faults[] = {"sim fault \"show M4\" 8020", "sim fault empty \"show M4\""};
    for (const char* fault : faults) {
        ASSERT_TRUE(take_inventory("mirror3_and_mirror2.scn")) << fault;
        const int d1 = unit_row("D1");
        const int d2 = unit_row("D2");
        check_cloneable(d1, "clone", *parser, *session);
        ASSERT_EQ(unit_plans[static_cast<std::size_t>(d1)].reason_tags, "(clone-only)") << fault;
        sim(fault);
        EXPECT_EQ(check_cloneable(d2, "clone", *parser, *session), 0) << fault;
        const UnitPlan& plan = unit_plans[static_cast<std::size_t>(d2)];
        EXPECT_EQ(plan.reason_tags, "(not-online)") << fault;
        EXPECT_EQ(plan.members, "") << fault;
        EXPECT_EQ(plan.target_disks, "") << fault;
        EXPECT_EQ(replication_texts(plan.reason_tags, plan.container_type, "clone_snap").clone,
                  "no:unit inop. or offline");
        EXPECT_NE(test::read_file(log_path).find("cannot show M4 for unit D2: "), std::string::npos) << fault;
        // The next look, with the fault gone, sees D2 as it is.
        EXPECT_EQ(check_cloneable(d2, "clone", *parser, *session), 0) << fault;
        EXPECT_EQ(plan.members, "DISK10100 DISK20100 ") << fault;
        EXPECT_EQ(plan.reason_tags, "(disks/size)") << fault;
    }
}

// The same fault in the inventory: a mirror whose show failed there is of
// no known type, not a single disk (a clone would then "mirror" the
// mirrorset as if it were a disk).
TEST_F(Eligibility, AContainerThatCouldNotBeShownInTheInventory) {
    const char* faults[] = {"sim fault \"show M1\" 8020", "sim fault empty \"show M1\""};
    for (const char* fault : faults) {
        ASSERT_TRUE(start("mirror2_one_free.scn", "SUB6")) << fault;
        std::string error;
        check_firmware(error, *parser, *session);
        sim(fault);
        get_basic(*parser, *session);
        const int d1 = unit_row("D1");
        ASSERT_GE(d1, 0) << fault;
        EXPECT_EQ(parser->units[static_cast<std::size_t>(d1)].container_type, 0) << fault;
        EXPECT_EQ(check_cloneable(d1, "clone", *parser, *session), 0) << fault;
        const UnitPlan& plan = unit_plans[static_cast<std::size_t>(d1)];
        EXPECT_EQ(plan.reason_tags, "(not-online)") << fault;
        EXPECT_EQ(plan.member_text, "") << fault;
        EXPECT_EQ(plan.target_disks, "") << fault;
        EXPECT_EQ(plan.access, unit_states[static_cast<std::size_t>(d1)].access) << fault;
        EXPECT_NE(test::read_file(log_path).find("cannot show M1 for unit D1: "), std::string::npos) << fault;
        // The next inventory, with the fault gone, sees the mirror.
        build_unit_list(*parser, *session);
        EXPECT_EQ(parser->units[static_cast<std::size_t>(d1)].container_type, 2) << fault;
        EXPECT_EQ(subsys_units, "D1 ") << fault;
    }
}

TEST_F(Eligibility, AStripesetOfAMirrorAndAPlainDisk) {
    // Each member of a stripeset of mirrorsets is described by its own show:
    // the plain disk is neither the mirror's disk nor of the mirror's size.
    ASSERT_TRUE(take_inventory("stripe_half_mirrored.scn"));
    const int row = unit_row("D1");
    ASSERT_EQ(parser->units[static_cast<std::size_t>(row)].container_type, 4);
    EXPECT_EQ(check_cloneable(row, "clone", *parser, *session), 1);
    const UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
    EXPECT_EQ(plan.members, "DISK20200 DISK20300 ");
    EXPECT_EQ(plan.member_text, "s MA 1 DISK20200 DISK20300 1 DISK20300 ");
    EXPECT_EQ(plan.target_disks, "DISK30000 DISK30200 ");
}

// A mirrorset anywhere in a stripeset makes it a stripeset of mirrorsets: as
// a plain stripeset the mirrorset would be planned as one of its disks.
TEST_F(Eligibility, AStripeWhoseSecondMemberIsMirrored) {
    ASSERT_TRUE(take_inventory("stripe_mirror_second.scn"));
    const int row = unit_row("D1");
    ASSERT_EQ(parser->units[static_cast<std::size_t>(row)].container_type, 4);
    EXPECT_EQ(check_cloneable(row, "clone", *parser, *session), 1);
    const UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
    EXPECT_EQ(plan.members, "DISK20300 DISK20200 ");
    EXPECT_EQ(plan.member_text, "s DISK20300 1 DISK20300 MA 1 DISK20200 ");
    EXPECT_EQ(plan.target_disks, "DISK30000 DISK30100 ");
}

TEST_F(Eligibility, ARaidsetWithOneFreeDiskTooFew) {
    ASSERT_TRUE(start("raid5.scn", "SUB6"));
    sim("init DISK20300");
    sim("add unit D2 DISK20300");
    build_unit_list(*parser, *session);
    EXPECT_EQ(subsys_units, "D1(clone-only)(disks/size) D2 ");
}

TEST_F(Eligibility, ARaidsetBeingRebuilt) {
    ASSERT_TRUE(start("raid5.scn", "SUB6"));
    sim("sim rebuild R1 DISK10200");
    build_unit_list(*parser, *session);
    EXPECT_EQ(unit_states[0].recon, 1);
    EXPECT_EQ(subsys_units, "D1(reconstructing) ");
    EXPECT_EQ(unit_plans[0].target_disks, "DISK20000 DISK20100 DISK20200 DISK20300 ");
}

TEST_F(Eligibility, RemoteCopyUnits) {
    ASSERT_TRUE(start("remote_copy.scn", "SUB6"));
    build_unit_list(*parser, *session);
    EXPECT_EQ(subsys_units, "D1(pprc) D2(pprctar) D3(pprc) ");
    const int drm_target[] = {0, 1, 0};
    for (int u = 0; u < 3; ++u) {
        EXPECT_EQ(unit_states[static_cast<std::size_t>(u)].drm, 1) << u;
        EXPECT_EQ(unit_states[static_cast<std::size_t>(u)].drm_target, drm_target[u]) << u;
    }
    EXPECT_EQ(unit_states[2].online, 1);  // a write history log counts as online

    std::string error;
    make_cloneable_list(*parser, *session, "D2", "clone", error);
    EXPECT_EQ(error, "");
    make_cloneable_list(*parser, *session, "D1", "clone", error);
    EXPECT_EQ(error, "- CANNOT CLONE ALL SELECTED UNITS(pprc)");
}

}  // namespace
}  // namespace zov
