#include "storage/eligibility.h"

#include <gtest/gtest.h>

#include "storage/inventory.h"
#include "storage/storage_state.h"

namespace zov {
namespace {

TEST(ReasonTags, StripLeavesTheBareNames) {
    std::string text = "D1(raid-3/5)(nopreferred) D2(clone-only)(disks/size) D3(snapshot-only)(bcv)";
    strip_reason_tags(text);
    EXPECT_EQ(text, "D1 D2 D3");
}

TEST(UnitList, MergesNewNamesOnce) {
    std::string list;
    update_unit_list("D1(bcv) d2", list);
    EXPECT_EQ(list, " d1 d2 ");
    update_unit_list("d2 d3", list);
    EXPECT_EQ(list, " d1 d2 d3 ");
    update_unit_list("D3(raid-3/5)", list);
    EXPECT_EQ(list, " d1 d2 d3 ");
}

TEST(ReplicationTexts, LaterConditionsWin) {
    struct Case {
        const char* name;
        std::string tags;
        int type;
        std::string support, clone, snapshot, peer;
    } cases[] = {
        {"replicable with snapshots", "", 2, "clone_snap", "yes", "yes", "no:FW does not support peer-to-peer"},
        {"clone-only firmware", "", 1, "clone", "yes", "no:FW does not support snapshot",
         "no:FW does not support peer-to-peer"},
        {"raidset", "(raid-3/5)", 5, "clone_snap_peer", "no:cannot clone raid-3/5", "yes", "yes"},
        {"snapshot then offline", "(already-snapshot)(not-online)", 1, "clone_snap_peer",
         "no:unit inop. or offline", "no:unit inop. or offline", "no:unit inop. or offline"},
        {"remote copy source", "(pprc)", 1, "clone_snap_peer", "no:remote copy initiator",
         "no:remote copy initiator", "no:remote copy unit"},
        {"mirror with no free disk", "(clone-only)", 2, "clone_snap_peer", "yes", "no:resources unavailable",
         "yes"},
        {"no preferred path", "(nopreferred)", 1, "clone_snap_peer", "yes", "no:preferred path not set", "yes"},
        {"unsupported firmware", "(bcv)", 1, "none", "no:unsupported FW", "no:FW does not support snapshot",
         "no:FW does not support peer-to-peer"},
        {"concatenation set", "(concatset)", 6, "clone_snap_peer", "no:container uses concatset",
         "no:container uses concatset", "no:container uses concatset"},
        {"too few free disks", "(clone-only)(disks/size)", 3, "clone_snap_peer", "no:resources unavailable",
         "no:resources unavailable", "no:resources unavailable"},
        {"raidset rebuilding", "(reconstructing)", 5, "clone_snap_peer", "no:container reconstructing",
         "no:container reconstructing", "no:container reconstructing"},
        {"partition after a snapshot", "(already-snapshot)(partition)", 1, "clone_snap_peer",
         "no:partition unit", "no:partition unit", "no:partition unit"},
        {"offline outranks a concatset", "(not-online)(concatset)", 6, "clone_snap_peer",
         "no:unit inop. or offline", "no:unit inop. or offline", "no:unit inop. or offline"},
    };
    for (const Case& c : cases) {
        ReplicationTexts texts = replication_texts(c.tags, c.type, c.support);
        EXPECT_EQ(texts.clone, c.clone) << c.name;
        EXPECT_EQ(texts.snapshot, c.snapshot) << c.name;
        EXPECT_EQ(texts.peer, c.peer) << c.name;
    }
}

TEST(SortDisks, BySizeThenTargetWithEmptyRowsLast) {
    CliParser parser("/nonexistent/", "show this");
    const std::pair<const char*, long long> disks[] = {
        {"DISK10300", 500}, {"", 0}, {"DISK10100", 500}, {"DISK20000", 200}, {"DISK1", 500}};
    for (std::size_t i = 0; i < 5; ++i) {
        parser.devices[i].name = disks[i].first;
        parser.devices[i].size = disks[i].second;
    }
    disk_reserved.fill(0);
    disk_reserved[2] = 1;  // moves with DISK10100
    sort_disks(parser);
    const char* expected[] = {"DISK20000", "DISK10100", "DISK10300", "DISK1", ""};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(parser.devices[i].name, expected[i]) << i;
    EXPECT_EQ(disk_reserved[1], 1);
    EXPECT_EQ(disk_reserved[2], 0);
}

}  // namespace
}  // namespace zov
