// The array's blocks: storagesets lay their units' blocks over their members
// as the array does (chunks, parity, one member after another, partitions),
// a storageset taken apart leaves each member with what it held, and copies
// stay sparse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "block_layout.h"
#include "controller_cli.h"
#include "image_store.h"
#include "scenario.h"
#include "state_store.h"
#include "support/test_support.h"

namespace zov::sim {
namespace {

constexpr double t0 = 1000000.0;

class BlockImages : public ::testing::Test {
protected:
    void load(const std::string& scenario) {
        ScenarioEffects effects;
        ASSERT_EQ(apply_scenario("test.scn", scenario, s, effects, t0), "");
        commit();
    }
    void ok(const std::string& command) {
        EXPECT_EQ(run_controller_command(s, command, t0).answer, "\r\n") << command;
        commit();
    }
    void commit() {
        ASSERT_EQ(images.apply(s.image_actions), "");
        s.image_actions.clear();
    }
    // Writes `bytes` at `block` of a unit, as a host writes its LUN.
    void poke(const std::string& unit, std::int64_t block, const std::string& bytes) {
        const BlockPath path = block_path(s, unit);
        ASSERT_TRUE(path.layers.empty()) << "a unit's blocks lie in one image";
        int fd = ::open(images.image_path(path.holder).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << images.image_path(path.holder);
        const off_t at = (path.holder_offset + block) * block_bytes;
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    std::string peek(const std::string& name, std::int64_t block, std::int64_t count) {
        std::string error;
        std::string bytes = images.read(block_path(s, name), block, count, error);
        EXPECT_EQ(error, "");
        return bytes;
    }

    Subsystem s;
    test::TempDir san;
    ImageStore images{san.path()};
};

// A block that tells where it was written.
std::string mark(char tag, std::int64_t block) {
    std::string bytes(block_bytes, tag);
    const std::string where = std::to_string(block);
    bytes.replace(0, where.size(), where);
    return bytes;
}

std::string zeros(std::int64_t blocks) { return std::string(static_cast<std::size_t>(blocks * block_bytes), '\0'); }

TEST_F(BlockImages, StoragesetsTakenApartAndMadeAgainHoldTheSameBlocks) {
    struct Case {
        const char* kind;
        const char* add;
        std::int64_t unit_blocks;
    } cases[] = {
        {"stripeset", "add stripe S1 DISK10000 DISK10100 DISK10200 chunksize=16", 3 * 1000},
        {"raidset", "add raidset S1 DISK10000 DISK10100 DISK10200 chunksize=16", 2 * 1000},
        {"concatset", "add concatset S1 DISK10000 DISK10100 DISK10200", 3 * 1000},
    };
    const std::int64_t written[] = {0, 15, 16, 17, 47, 48, 999, 1000, 1500};
    for (const Case& c : cases) {
        s = Subsystem{};
        load(std::string("sim disk DISK10000 1000\nsim disk DISK10100 1000\nsim disk DISK10200 1000\n") + c.add +
             "\ninit S1\nadd unit D1 S1\n");
        ASSERT_EQ(block_path(s, "D1").blocks, c.unit_blocks) << c.kind;
        for (std::int64_t block : written) poke("D1", block, mark('d', block));
        poke("D1", c.unit_blocks - 1, mark('e', c.unit_blocks - 1));

        // Taken apart, each member holds its own part: no two hold a block twice.
        ok("del D1");
        ok("del S1");
        EXPECT_TRUE(test::file_exists(images.image_path("DISK10100"))) << c.kind;
        EXPECT_FALSE(test::file_exists(images.image_path("S1"))) << c.kind;
        std::string members;
        for (const char* disk : {"DISK10000", "DISK10100", "DISK10200"}) members += peek(disk, 0, 1000);
        if (std::string(c.kind) != "raidset") {
            for (std::int64_t block : written) {
                const std::string m = mark('d', block);
                EXPECT_NE(members.find(m), std::string::npos) << c.kind << " block " << block;
                EXPECT_EQ(members.find(m), members.rfind(m)) << c.kind << " block " << block;
            }
        } else {
            // Each row of chunks holds its data and their parity: every byte
            // of a row, taken over all members, gives zero.
            const std::int64_t member_bytes = 1000 * block_bytes;
            bool data_seen = false;
            for (std::int64_t at = 0; at < member_bytes; at += 61) {
                char x = 0;
                for (int m = 0; m < 3; ++m) x = static_cast<char>(x ^ members[m * member_bytes + at]);
                ASSERT_EQ(x, 0) << c.kind << " at " << at;
                data_seen = data_seen || members[at] != 0;
            }
            EXPECT_TRUE(data_seen);
        }

        // Made again from the same members, the storageset holds what it held.
        ok(c.add);
        ok("init S1 nodestroy");
        ok("add unit D2 S1");
        for (std::int64_t block : written) EXPECT_EQ(peek("D2", block, 1), mark('d', block)) << c.kind << block;
        EXPECT_EQ(peek("D2", c.unit_blocks - 1, 1), mark('e', c.unit_blocks - 1)) << c.kind;
        EXPECT_EQ(peek("D2", 1, 14), zeros(14)) << c.kind;
        EXPECT_FALSE(test::file_exists(images.image_path("DISK10000"))) << c.kind << ": a member holds no image";
        // Initialised, it holds nothing.
        ok("del D2");
        ok("init S1");
        EXPECT_EQ(peek("S1", 0, 1), zeros(1)) << c.kind;
    }
}

TEST_F(BlockImages, PartitionsHoldTheirOwnBlocksAndAFreedOneIsTakenAgain) {
    load("sim disk DISK10000 3000 partitions=3\nadd unit D1 DISK10000\nadd unit D2 DISK10000\n"
         "add unit D3 DISK10000\nsim write D2 second\n");
    poke("D1", 999, mark('a', 999));
    poke("D3", 0, mark('c', 0));
    EXPECT_EQ(images.text(block_path(s, "D2")), "second");
    EXPECT_EQ(peek("D1", 999, 1), mark('a', 999));
    EXPECT_EQ(peek("D2", 999, 1), zeros(1));
    EXPECT_EQ(peek("D3", 0, 1), mark('c', 0));
    EXPECT_EQ(peek("DISK10000", 2000, 1), mark('c', 0));

    // A unit made after D1 went takes D1's partition, with its blocks; the
    // others keep theirs.
    ok("del D1");
    ok("add unit D7 DISK10000");
    EXPECT_NE(run_controller_command(s, "show D7", t0).answer.find("on partition 1 of DISK10000"), std::string::npos);
    EXPECT_EQ(peek("D7", 999, 1), mark('a', 999));
    EXPECT_EQ(images.text(block_path(s, "D2")), "second");
    // A write of text replaces the partition's blocks, and only those.
    ScenarioEffects effects;
    ASSERT_EQ(apply_directive("sim write D7 seventh", s, effects, t0), "");
    commit();
    EXPECT_EQ(peek("D7", 999, 1), zeros(1));
    EXPECT_EQ(images.text(block_path(s, "D7")), "seventh");
    EXPECT_EQ(peek("D3", 0, 1), mark('c', 0));
}

TEST_F(BlockImages, MirrorMembersKeepTheirBlocksWhenTheMirrorsetIsDeleted) {
    load("sim disk DISK10000 1000\nsim disk DISK20000 1000\nsim disk DISK30000 2000\n"
         "init DISK10000\nadd unit D1 DISK10000\n");
    poke("D1", 5, mark('m', 5));
    ok("mirror DISK10000 M1");
    EXPECT_FALSE(test::file_exists(images.image_path("DISK10000")));
    ok("set M1 nopolicy");
    ok("set M1 members=3");
    ok("set M1 replace=DISK20000");
    ok("set M1 replace=DISK30000");
    ASSERT_TRUE(settle(s, t0, true));
    EXPECT_EQ(peek("DISK30000", 5, 1), mark('m', 5)) << "a normalised member reads the mirrorset's blocks";
    ok("del D1");
    ok("del M1");
    for (const char* disk : {"DISK10000", "DISK20000", "DISK30000"}) {
        EXPECT_EQ(peek(disk, 5, 1), mark('m', 5)) << disk;
    }
    EXPECT_EQ(peek("DISK30000", 1999, 1), zeros(1));
    EXPECT_FALSE(test::file_exists(images.image_path("M1")));
}

TEST_F(BlockImages, ASplitOfALargeMostlyEmptyUnitStaysSparse) {
    constexpr std::int64_t blocks = 8LL << 20;  // 4 GiB
    load("sim rate 0\nsim disk DISK10000 " + std::to_string(blocks) + "\nsim disk DISK20000 " +
         std::to_string(blocks) + "\ninit DISK10000\nadd unit D1 DISK10000\nmirror DISK10000 M1\n"
         "set M1 nopolicy\nset M1 members=2\nset M1 replace=DISK20000\nsim settle\n");
    poke("D1", 0, mark('s', 0));
    poke("D1", blocks / 2, mark('s', blocks / 2));
    poke("D1", blocks - 1, mark('s', blocks - 1));
    ok("reduce DISK20000");
    const std::string copy = images.image_path("DISK20000");
    struct stat st = {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, blocks * block_bytes);
    EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the copy took the unit's holes as data";
    for (std::int64_t block : {std::int64_t{0}, blocks / 2, blocks - 1}) {
        EXPECT_EQ(peek("DISK20000", block, 1), mark('s', block)) << block;
    }
    EXPECT_EQ(peek("DISK20000", 1, 1), zeros(1));
}

TEST_F(BlockImages, ASnapshotOfAPartitionHoldsThatPartitionOnly) {
    load("sim disk DISK10000 2000 partitions=2\nsim disk DISK20000 1500\ninit DISK20000\n"
         "add unit D1 DISK10000\nadd unit D2 DISK10000\n");
    poke("D1", 0, mark('1', 0));
    poke("D2", 0, mark('2', 0));
    ok("add snap D5 DISK20000 D2");
    poke("D2", 0, mark('x', 0));
    EXPECT_EQ(peek("D5", 0, 1), mark('2', 0));
    EXPECT_EQ(block_path(s, "D5").blocks, 1500);
    EXPECT_EQ(peek("D5", 1000, 1), zeros(1));
}

TEST_F(BlockImages, AStateFromBeforeTheImagesKeepsItsTexts) {
    test::write_file(san / "state.json", R"({"version":1,"subsystem":{"name":"S",
      "disks":[{"name":"DISK10000","size":100,"data":"alpha","initialized":true},
               {"name":"DISK20000","size":100,"data":"bravo"},{"name":"DISK30000","size":100,"data":"bravo"},
               {"name":"DISK40000","size":90,"data":"on the disk","partitions":3,"initialized":true}],
      "containers":[{"name":"M1","type":"mirrorset","members":[{"name":"DISK20000"},{"name":"DISK30000"}],
                     "membership":2,"size":100,"initialized":true}],
      "units":[{"name":"D1","uses":"DISK10000"},{"name":"D2","uses":"M1"},
               {"name":"D3","uses":"DISK40000"},{"name":"D4","uses":"DISK40000"}]}})");
    SanDir dir(san.path());
    ASSERT_EQ(dir.load(s), "");
    EXPECT_EQ(images.text(block_path(s, "D1")), "alpha");
    EXPECT_EQ(images.text(block_path(s, "D2")), "bravo");
    EXPECT_EQ(images.text(block_path(s, "D3")), "on the disk");
    EXPECT_EQ(s.find_unit("D4")->partition, 2);
    // Once: the texts of the file do not overwrite what came after.
    ScenarioEffects effects;
    ASSERT_EQ(apply_directive("sim write D1 later", s, effects, t0), "");
    ASSERT_EQ(dir.save(s), "");
    Subsystem again;
    ASSERT_EQ(dir.load(again), "");
    EXPECT_EQ(images.text(block_path(again, "D1")), "later");
}

}  // namespace
}  // namespace zov::sim
