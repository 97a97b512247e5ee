// The inventory exchange's records as they travel, written out literally:
// what a storage host sends for a plan row, and what the server makes of a
// message it receives.
#include <gtest/gtest.h>

#include "core/run_state.h"
#include "scripts/inventory_exchange.h"
#include "storage/storage_state.h"

namespace zov {
namespace {

UnitPlan plan_of(const char* name, const char* tags, int type, long long size, const char* access, int online,
                 const char* members, const char* member_text, const char* targets) {
    UnitPlan plan;
    plan.unit_name = name;
    plan.reason_tags = tags;
    plan.container_type = type;
    plan.size = size;
    plan.access = access;
    plan.online_this = online;
    plan.members = members;
    plan.member_text = member_text;
    plan.target_disks = targets;
    return plan;
}

void expect_same(const UnitPlan& got, const UnitPlan& want, const std::string& behaviour) {
    EXPECT_EQ(got.unit_name, want.unit_name) << behaviour;
    EXPECT_EQ(got.reason_tags, want.reason_tags) << behaviour;
    EXPECT_EQ(got.container_type, want.container_type) << behaviour;
    EXPECT_EQ(got.size, want.size) << behaviour;
    EXPECT_EQ(got.access, want.access) << behaviour;
    EXPECT_EQ(got.online_this, want.online_this) << behaviour;
    EXPECT_EQ(got.members, want.members) << behaviour;
    EXPECT_EQ(got.member_text, want.member_text) << behaviour;
    EXPECT_EQ(got.target_disks, want.target_disks) << behaviour;
}

TEST(InventoryRecords, LiteralRecordsBothWays) {
    struct Case {
        const char* behaviour;
        int row;
        UnitPlan plan;
        const char* record;
    } cases[] = {
        {"no tags travel as ()", 2,
         plan_of("D3", "", 2, 80000, "all hosts", 1, "DISK10000 DISK20000 ", "m1 M1 2 DISK10000 DISK20000 ",
                 "DISK30000 "),
         "2&D3&()&mir&80000&all__hosts&1&DISK10000_DISK20000_&m1_M1_2_DISK10000_DISK20000_&DISK30000_"},
        {"tags and an escaped name", 0,
         plan_of("D1", "(clone-only)(disks/size)", 1, 100000, "host!u!a1 ", 0, "DISK!u!1 ", "disk!u!1 DISK!u!1 1 ",
                 ""),
         "0&D1&(clone-only)(disks/size)&jbo&100000&host!u!a1__&0&DISK!u!1_&disk!u!1_DISK!u!1_1_&"},
        {"every container word", 127, plan_of("D128", "(raid-3/5)", 5, 1, "", 1, "", "", ""),
         "127&D128&(raid-3/5)&rai&1&&1&&&"},
        {"stripeset of mirrorsets", 5, plan_of("D6", "", 4, 7, "", 0, "", "", ""), "5&D6&()&stm&7&&0&&&"},
        {"concatset", 6, plan_of("D7", "(concatset)", 6, 7, "", 0, "", "", ""), "6&D7&(concatset)&con&7&&0&&&"},
        {"stripeset", 7, plan_of("D8", "", 3, 7, "", 0, "", "", ""), "7&D8&()&str&7&&0&&&"},
        {"unknown type", 8, plan_of("D9", "", 0, 7, "", 0, "", "", ""), "8&D9&()&unk&7&&0&&&"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_plan_record(c.row, c.plan), c.record) << c.behaviour;
        int row = -1;
        UnitPlan decoded;
        ASSERT_TRUE(decode_plan_record(c.record, row, decoded)) << c.behaviour;
        EXPECT_EQ(row, c.row) << c.behaviour;
        expect_same(decoded, c.plan, c.behaviour);
    }

    // Records a server cannot place.
    const std::string past_the_table = std::to_string(max_units) + "&D1&()&jbo&1&&0&&&";
    for (const std::string& refused : {past_the_table, std::string("-1&D1&()&jbo&1&&0&&&"),
                                       std::string("x&D1&()&jbo&1&&0&&&"), std::string("&D1&()&jbo&1&&0&&&"),
                                       std::string("3&D1&()&jbo&1&&0&&")}) {
        int row = -1;
        UnitPlan decoded;
        EXPECT_FALSE(decode_plan_record(refused, row, decoded)) << refused;
    }
    // A type word the table does not hold reads as 0.
    int row = -1;
    UnitPlan decoded;
    ASSERT_TRUE(decode_plan_record("4&D5&()&xyz&9&&1&&&", row, decoded));
    EXPECT_EQ(decoded.container_type, 0);
}

TEST(InventoryRecords, TheServerRebuildsThePlanFromAMessage) {
    storage_host_entry = "stor1 sub1";
    ccl_required = false;
    unit_plans[50].unit_name = "OLD";
    std::string answer;
    do_cloneable("stor1 srv cloneable ok zg1-zg2 SN:ZG1&-&SN:ZG2_RQX&-&V86&-&ccl clone_snap "
                 "0&D1&()&jbo&100000&all__hosts&1&DISK10000_&disk10000_DISK10000_1_&DISK20000_ "
                 "200&D9&()&jbo&1&&0&&& 3&D4&(raid-3/5)&rai&400&&0&&&",
                 answer);
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(ccl_required);
    EXPECT_EQ(storage_host_entry, "stor1 sub1 zg1-zg2 SN:ZG1&-&SN:ZG2_RQX&-&V86 clone_snap");
    EXPECT_EQ(subsys_units, "D1 D4(raid-3/5) ");
    expect_same(unit_plans[0],
                plan_of("D1", "", 1, 100000, "all hosts", 1, "DISK10000 ", "disk10000 DISK10000 1 ", "DISK20000 "),
                "row 0");
    EXPECT_EQ(unit_plans[3].container_type, 5);
    EXPECT_EQ(unit_plans[50].unit_name, "");  // the previous plan is gone
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        EXPECT_EQ(cspp, "clone_snap");
    }

    // The storage host's side of the same: the label carries "&-&ccl".
    subsystem_pair_id = "zg1-zg2";
    subsystem_label = "SN:ZG1&-&SN:ZG2_RQX&-&V86";
    firmware_support = "clone_snap";
    for (UnitPlan& plan : unit_plans) plan = UnitPlan{};
    unit_plans[3] = plan_of("D4", "", 2, 400, "all ", 1, "A B ", "m1 M1 2 A B ", "");
    EXPECT_EQ(cloneable_message(), "zg1-zg2 SN:ZG1&-&SN:ZG2_RQX&-&V86&-&ccl clone_snap 3&D4&()&mir&400&all__&1&A_B_&m1_M1_2_A_B_& ");

    // Failure and none leave the plan empty.
    do_cloneable("stor1 srv cloneable failure - UNIT NOT FOUND ", answer);
    EXPECT_EQ(answer, "- UNIT NOT FOUND");
    EXPECT_EQ(unit_plans[3].unit_name, "");
    EXPECT_EQ(subsys_units, "");
    ccl_required = false;
    storage_host_entry.clear();
    subsystem_pair_id.clear();
    subsystem_label.clear();
    firmware_support.clear();
}

}  // namespace
}  // namespace zov
