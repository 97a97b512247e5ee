// The undo script as a run builds it: kept open from line to line, every
// line in the file when append_undo returns, the name opened afresh when
// it has come to name another file or none, and the file let go of when
// the run ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "interpreter_fixture.h"
#include "scripts/script_interpreter.h"

namespace zov {
namespace {

using UndoScript = test::ScriptServer;

TEST_F(UndoScript, StaysOpenBetweenLinesAndFollowsItsName) {
    const std::string path = jobs("undo_stor1_k.zov"), parked = jobs("undo_stor1_k.old");
    append_undo("stor1_k", "");
    append_undo("stor1_k", "srv delay 1");
    EXPECT_EQ(test::read_file(path), "srv delay 1\n");
    EXPECT_EQ(test::descriptors_on(path), 1);

    // Renamed under the run: the old file gets no more lines.
    ASSERT_EQ(std::rename(path.c_str(), parked.c_str()), 0);
    append_undo("stor1_k", "srv delay 2");
    EXPECT_EQ(test::read_file(parked), "srv delay 1\n");
    EXPECT_EQ(test::read_file(path), "srv delay 2\n");
    EXPECT_EQ(test::descriptors_on(parked), 0);

    // Removed: the next line starts the file again.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    append_undo("stor1_k", "srv delay 3");
    EXPECT_EQ(test::read_file(path), "srv delay 3\n");
    EXPECT_EQ(test::descriptors_on(path + " (deleted)"), 0);

    // A link put in its place is not followed, as when the file was opened
    // for each line.
    const std::string target = dir / "elsewhere.txt";
    test::write_file(target, "kept\n");
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    append_undo("stor1_k", "srv delay 4");
    EXPECT_EQ(test::read_file(target), "kept\n");
    EXPECT_NE(log().find("cannot append to undo script: " + path + " (a symbolic link)"), std::string::npos) << log();
}

TEST_F(UndoScript, ARunLetsGoOfItsUndoScriptAtItsEnd) {
    write_job("stor1_e", job_of(1),
              "srv undo srv # agent_host srv Script undo_stor1_e\nsrv undo srv delay 1\nsrv delay 0\n");
    EXPECT_EQ(run("stor1_e"), "");
    const std::string path = jobs("undo_stor1_e.zov");
    EXPECT_EQ(test::read_file(path), "srv # agent_host srv Script undo_stor1_e\nsrv delay 1\nsrv # Undo script created\n");
    EXPECT_EQ(test::descriptors_on(path), 0);
}

}  // namespace
}  // namespace zov
