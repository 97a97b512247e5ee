// The state of a served array: every change is saved as a journal line
// beside the state file, and a reader of the SAN directory (another process)
// finds exactly the state the agent holds; a line cut short by a kill and
// a journal left from before the last whole write are never applied; the
// hosts' files are rewritten only when what the hosts see changed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_cli.h"
#include "scenario.h"
#include "state_cache.h"
#include "state_store.h"
#include "support/test_support.h"

namespace zov::sim {
namespace {

constexpr double t0 = 1000000.0;

const char* const array_scenario =
    "sim subsystem SUB7\n"
    "sim disk DISK10000 100000\nsim disk DISK20000 100000\nsim disk DISK30000 100000\n"
    "sim disk DISK10100 100000\nsim disk DISK20100 100000\nsim disk DISK30100 100000\n"
    "init DISK10000\ninit DISK20000\ninit DISK30000\n"
    "add unit D1 DISK10000\nadd unit D2 DISK20000\nadd unit D3 DISK30000\n"
    "sim connection HOSTA1 os=WINNT controller=this port=1 offset=0 adapter=1000-0000-C920-A7DB\n";

nlohmann::json as_json(const Subsystem& s) {
    nlohmann::json j;
    to_json(j, s);
    return j;
}

ino_t inode_of(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class StateJournal : public ::testing::Test {
protected:
    void SetUp() override {
        Subsystem s;
        ScenarioEffects effects;
        ASSERT_EQ(apply_scenario("array.scn", array_scenario, s, effects, t0), "");
        ASSERT_EQ(dir.save(s), "");
    }

    // One request of the agent: the command on the cached state, saved.
    void change(StateCache& cache, const std::string& command) {
        Subsystem s;
        ASSERT_EQ(cache.get(s), "");
        CliResult result = run_controller_command(s, command, t0);
        ASSERT_EQ(result.answer, "\r\n") << command;
        ASSERT_EQ(cache.save(std::move(s)), "") << command;
    }
    Subsystem held(StateCache& cache) {
        Subsystem s;
        EXPECT_EQ(cache.get(s), "");
        return s;
    }
    // What another process reads from the SAN directory now.
    Subsystem read_back() {
        Subsystem s;
        EXPECT_EQ(dir.load(s), "");
        return s;
    }
    std::vector<std::string> journal_lines() {
        std::vector<std::string> lines;
        const std::string text = test::file_exists(dir.journal_path()) ? test::read_file(dir.journal_path()) : "";
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }

    test::TempDir san;
    SanDir dir{san.path()};
};

// Changes at the head, in the middle and at the end of the lists, of a
// scalar field, and a growing storageset: each one is read back as made,
// one journal line each, and the state file itself is not written again.
TEST_F(StateJournal, EveryChangeIsReadBackFromTheJournalAsItWasMade) {
    StateCache cache(dir);
    const std::string state_before = test::read_file(dir.state_path());
    const std::vector<std::string> commands = {
        "set D2 prefer=other",
        "init DISK10100",
        "add unit D7 DISK10100",
        "delete D1",
        "set D3 disable_access=all",
        "delete D7",
        "add mirror M1 DISK20100 DISK30100",
        "init M1",
        "add unit D1 M1",
        "set HOSTA1 unit_offset=1",
        "set this scsi_version=SCSI-2",
        "set M1 membership=3",
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(change(cache, commands[i]));
        EXPECT_EQ(as_json(read_back()), as_json(held(cache))) << "after " << commands[i];
        EXPECT_EQ(journal_lines().size(), i + 1) << "after " << commands[i];
    }
    EXPECT_EQ(test::read_file(dir.state_path()), state_before);
    Subsystem now = read_back();
    EXPECT_EQ(now.find_unit("D1")->uses, "M1");
    EXPECT_EQ(now.units.size(), 3u);
    EXPECT_EQ(now.scsi_mode, "SCSI-2");
    // A command that changes nothing writes nothing.
    ASSERT_NO_FATAL_FAILURE(change(cache, "set HOSTA1 unit_offset=1"));
    EXPECT_EQ(journal_lines().size(), commands.size());
}

// The hosts see the fabric and the presented LUNs: a change of a preferred
// path leaves their files as they were, a change of access rewrites them.
TEST_F(StateJournal, TheHostsFilesAreWrittenOnlyWhenWhatTheHostsSeeChanged) {
    StateCache cache(dir);
    const std::string presented = san.path() + "/presented";
    const ino_t fabric = inode_of(dir.fabric_path());
    const ino_t luns = inode_of(presented);
    ASSERT_NE(fabric, 0u);
    ASSERT_NE(luns, 0u);
    ASSERT_NO_FATAL_FAILURE(change(cache, "set D1 prefer=other"));
    EXPECT_EQ(inode_of(dir.fabric_path()), fabric);
    EXPECT_EQ(inode_of(presented), luns);
    const std::string shown = test::read_file(presented);
    ASSERT_NO_FATAL_FAILURE(change(cache, "set D1 disable_access=all"));
    EXPECT_NE(inode_of(presented), luns);
    EXPECT_NE(test::read_file(presented), shown);
    EXPECT_EQ(test::read_file(dir.fabric_path()).find("\"D1\""), std::string::npos);
}

// A kill in the middle of a journal write leaves a line without its end:
// that change was never answered, so it is not applied; and the journal is
// not written after it, the next change writes the whole state.
TEST_F(StateJournal, ALineCutShortIsNotAppliedAndTheNextChangeWritesTheWholeState) {
    {
        StateCache cache(dir);
        ASSERT_NO_FATAL_FAILURE(change(cache, "set D2 prefer=other"));
    }
    const nlohmann::json saved = as_json(read_back());
    std::string journal = test::read_file(dir.journal_path());
    test::write_file(dir.journal_path(), journal + journal.substr(0, journal.size() / 2));
    EXPECT_EQ(as_json(read_back()), saved);

    StateCache restarted(dir);
    EXPECT_EQ(as_json(held(restarted)), saved);
    const ino_t state = inode_of(dir.state_path());
    ASSERT_NO_FATAL_FAILURE(change(restarted, "delete D3"));
    EXPECT_NE(inode_of(dir.state_path()), state);
    EXPECT_FALSE(test::file_exists(dir.journal_path()));
    EXPECT_EQ(read_back().find_unit("D3"), nullptr);
    EXPECT_NE(read_back().find_unit("D2"), nullptr);
}

// A kill between a whole write and the removal of the journal leaves the
// older journal beside the newer state: its lines are already in that
// state and must not be applied again (here: D2 would go as well).
TEST_F(StateJournal, AJournalLeftFromBeforeTheLastWholeWriteIsNeverApplied) {
    StateCache cache(dir);
    ASSERT_NO_FATAL_FAILURE(change(cache, "delete D1"));
    const std::string older_journal = test::read_file(dir.journal_path());
    Subsystem s = read_back();
    ASSERT_EQ(dir.save(s), "");  // as `sansim cli` writes
    EXPECT_FALSE(test::file_exists(dir.journal_path()));
    test::write_file(dir.journal_path(), older_journal);
    Subsystem now = read_back();
    EXPECT_EQ(now.find_unit("D1"), nullptr);
    EXPECT_NE(now.find_unit("D2"), nullptr);
    EXPECT_EQ(as_json(held(cache)), as_json(now));
    // The next change starts the journal over.
    ASSERT_NO_FATAL_FAILURE(change(cache, "set D2 prefer=other"));
    EXPECT_EQ(journal_lines().size(), 0u);
    EXPECT_EQ(read_back().find_unit("D2")->preferred, "other");
}

// A complete line that is no change of this array is damage, not a kill:
// the state is refused with the line's number rather than read half.
TEST_F(StateJournal, ADamagedLineIsRefusedWithItsNumber) {
    StateCache cache(dir);
    ASSERT_NO_FATAL_FAILURE(change(cache, "set D2 prefer=other"));
    const std::string generation = journal_lines().at(0).substr(0, journal_lines().at(0).find(",\"set\""));
    const std::vector<std::string> damaged = {
        "not json",
        generation + ",\"set\":{},\"splice\":{\"units\":[9,1,[]]}}",
        generation + ",\"set\":{},\"splice\":{\"units\":[0,1]}}",
        generation + "}",
    };
    for (const std::string& line : damaged) {
        test::write_file(dir.journal_path(), journal_lines().at(0) + "\n" + line + "\n");
        Subsystem s;
        EXPECT_NE(dir.load(s).find("bad state journal " + dir.journal_path() + " line 2: "), std::string::npos)
            << line;
        test::write_file(dir.journal_path(), journal_lines().at(0) + "\n");
    }
}

// Two processes serving one SAN directory in turn (the agent and `sansim
// cli`, or an agent restarted): each sees the other's changes at its next
// request, whether they went to the journal or into a whole state.
TEST_F(StateJournal, EachCacheSeesTheOthersChangesAtItsNextRequest) {
    StateCache first(dir);
    StateCache second(dir);
    ASSERT_NO_FATAL_FAILURE(change(first, "set D1 prefer=other"));
    EXPECT_EQ(held(second).find_unit("D1")->preferred, "other");
    ASSERT_NO_FATAL_FAILURE(change(second, "set D1 prefer=this"));
    EXPECT_EQ(held(first).find_unit("D1")->preferred, "this");
    Subsystem s = read_back();
    ASSERT_EQ(run_controller_command(s, "delete D3", t0).answer, "\r\n");
    ASSERT_EQ(dir.save(s), "");
    EXPECT_EQ(held(first).find_unit("D3"), nullptr);
    EXPECT_EQ(held(second).find_unit("D3"), nullptr);
}

// However many changes come, the journal stays within a few times the
// state: past that the whole state is written and the journal starts over.
TEST_F(StateJournal, TheJournalIsFoldedIntoTheStateBeforeItOutgrowsIt) {
    StateCache cache(dir);
    const ino_t state = inode_of(dir.state_path());
    int changes = 0;
    while (inode_of(dir.state_path()) == state && changes < 20000) {
        ASSERT_NO_FATAL_FAILURE(change(cache, changes % 2 == 0 ? "set D1 prefer=other" : "set D1 prefer=this"));
        ++changes;
    }
    EXPECT_LT(changes, 20000) << "the state was never written whole";
    EXPECT_GT(changes, 100) << "the journal was folded in too early";
    EXPECT_LE(journal_lines().size(), 1u);
    EXPECT_EQ(as_json(read_back()), as_json(held(cache)));
}

}  // namespace
}  // namespace zov::sim
