// quiex against the simulated database server: the command line, the
// freeze and thaw of the SQL Server 7 pair, the snapshot backup held frozen
// until RESUME2000, the restore from the dump file, failures and names that
// try to leave their quotes.
#include <gtest/gtest.h>

#include <thread>

#include "database_server.h"
#include "quiex/freeze_record.h"
#include "quiex_fixture.h"

namespace zov {
namespace {

using namespace std::chrono_literals;
using test::occurrences;

class Quiex : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stand.start_server()); }

    bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    test::TempDir dir;
    test::QuiexStand stand{dir.path(), {"Sales", "o'brien]x; drop", "Other"}};
};

TEST_F(Quiex, UsageInstallationCheckAndResume2000) {
    std::string output;
    EXPECT_EQ(stand.run({}, &output), 1);
    EXPECT_TRUE(has(output, "Quiex version V1.0 (14)\nParameters must be in the order shown:\n")) << output;
    EXPECT_TRUE(has(output, "specified in the BACKUP.SWI and RESTORE.SWI files, respectively.\n")) << output;
    EXPECT_EQ(stand.run({"FREEZE", "sa", "secret", "Sales"}, &output), 1);
    EXPECT_TRUE(has(output, "Parameters must be in the order shown:")) << output;

    // With no freeze held there is nothing to let go (a second resume, the undo's).
    EXPECT_EQ(stand.run({"resume2000"}), 0);
    EXPECT_EQ(test::read_file(stand.bin() + "quiex.thw"), " \n");
    EXPECT_TRUE(has(stand.log(), "No freeze is held here: nothing to resume.")) << stand.log();
    EXPECT_TRUE(stand.journal().empty());  // RESUME2000 does not touch the server

    std::remove((stand.bin() + "zov.ini").c_str());
    EXPECT_EQ(stand.run({"SUSPEND70", "sa", "secret", "Sales"}, &output), 1);
    EXPECT_TRUE(has(output, "Not a valid ZOV installation.")) << output;
    EXPECT_TRUE(stand.journal().empty());
}

TEST_F(Quiex, Suspend70FreezesAndResume70ThawsTheNamedDatabase) {
    test::write_file(stand.bin() + "quiex.run", " \n");
    std::string output;
    EXPECT_EQ(stand.run({"suspend70", "sa", "secret", "sales"}, &output), 0) << output;
    EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.run"));
    EXPECT_EQ(stand.events("checkpoint", "Sales").size(), 1u);
    ASSERT_EQ(stand.events("freeze", "Sales").size(), 1u) << test::read_file(stand.db_dir() + "/journal");
    EXPECT_TRUE(stand.events("thaw", "Sales").empty());
    EXPECT_TRUE(has(stand.log(), "Quiex doing SUSPEND70.")) << stand.log();
    EXPECT_TRUE(has(stand.log(), "Sending SUSPEND70 cmd for sales"));
    EXPECT_TRUE(has(stand.log(), "The SQL command executed successfully."));

    test::write_file(stand.bin() + "quiex.run", " \n");
    EXPECT_EQ(stand.run({"RESUME70", "sa", "secret", "Sales"}, &output), 0) << output;
    EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.run"));
    ASSERT_EQ(stand.events("thaw", "Sales").size(), 1u);
    EXPECT_GT(stand.events("thaw", "Sales")[0].micros, stand.events("freeze", "Sales")[0].micros);

    // The thaw fails (unknown database) and quiex.run goes all the same;
    // the exit code tells the failure.
    test::write_file(stand.bin() + "quiex.run", " \n");
    EXPECT_EQ(stand.run({"RESUME70", "sa", "secret", "Nowhere"}), 2);
    EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.run"));
    EXPECT_TRUE(has(stand.log(), "Msg 2520, SevLevel 16, State 1, SQLState 42000")) << stand.log();
    EXPECT_TRUE(has(stand.log(), "The SQL command failed."));
}

TEST_F(Quiex, Suspend2000HoldsTheFreezeFromTheSnapshotUntilResume2000) {
    test::write_file(stand.bin() + "quiex.run", " \n");
    auto suspend = stand.start({"SUSPEND2000", "sa", "secret", "Sales", "sales.dmp"});
    ASSERT_TRUE(test::eventually([&] { return !test::file_exists(stand.bin() + "quiex.run"); })) << suspend->output();
    // quiex.run goes at the snapshot command: the database is frozen now,
    // and the record says so.
    ASSERT_EQ(stand.events("freeze", "Sales").size(), 1u);
    auto record = quiex::read_freeze_record(stand.bin());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, quiex::FreezeRecord::State::frozen);
    EXPECT_EQ(record->holder, suspend->pid());
    EXPECT_EQ(record->what, "SQL Server database Sales");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(stand.events("thaw", "Sales").empty());
    EXPECT_TRUE(suspend->running());

    const long long resumed = test::now_micros();
    EXPECT_EQ(stand.run({"RESUME2000"}), 0);
    record = quiex::read_freeze_record(stand.bin());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, quiex::FreezeRecord::State::held);
    EXPECT_EQ(suspend->wait(), 0) << suspend->output();
    ASSERT_EQ(stand.events("thaw", "Sales").size(), 1u);
    EXPECT_GT(stand.events("thaw", "Sales")[0].micros, resumed);
    EXPECT_EQ(stand.events("backup", "Sales").size(), 1u);
    EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.thw"));  // taken by the waiter

    const std::string log = stand.log();
    for (const char* line : {"Quiex doing SUSPEND2000.", "***** Could not open BACKUP.SWI file! *****",
                             "Sending SUSPEND2000 cmd: BACKUP DATABASE [Sales] TO VIRTUAL_DEVICE='ZOVBAK' WITH SNAPSHOT \n",
                             "Performing data transfer...", "quiex.thw seen - deleting it",
                             "SQLServer is aware that the snapshot is successful.",
                             "Msg 3014, SevLevel 10, State 1, SQLState 01000",
                             "The SQL command executed successfully."}) {
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    }
    // The dump file holds the backup's metadata, which a restore reads back.
    EXPECT_EQ(test::read_file(stand.bin() + "sales.dmp"), dbserver::backup_metadata("Sales"));
    std::string output;
    EXPECT_EQ(stand.run({"RESTORE2000", "sa", "secret", "Sales", "sales.dmp"}, &output, "n\nn\ny\n"), 0);
    EXPECT_EQ(occurrences(output, "***** Replace the necessary files, type Y<Enter> when ready "), 2) << output;
    EXPECT_EQ(stand.events("restore", "Sales").size(), 1u) << output;
    for (const char* line : {"***** Could not open RESTORE.SWI file! Doing NORECOVERY.",
                             "FROM VIRTUAL_DEVICE='ZOVBAK' WITH SNAPSHOT, NORECOVERY",
                             "Successfully completed data transfer.", "The SQL command executed successfully."}) {
        EXPECT_TRUE(has(stand.log(), line)) << line << "\n" << stand.log();
    }
}

// The freeze ends when quiex.thw is written, not at the waiter's next look:
// with a second that lasts 5 s here, the waiter that looked once a second
// showed its second look ("2/300") before it saw the file.
TEST_F(Quiex, TheResumeEndsTheFreezeAsSoonAsItsFileIsWritten) {
    stand.env()["ZOV_TIME_SCALE"] = "5";
    test::write_file(stand.bin() + "quiex.run", " \n");
    auto suspend = stand.start({"SUSPEND2000", "sa", "secret", "Sales", "sales.dmp"});
    ASSERT_TRUE(test::eventually([&] { return has(suspend->output(), "waiting for quiex.thw...1/300"); }))
        << suspend->output();
    EXPECT_EQ(stand.run({"RESUME2000"}), 0);
    EXPECT_EQ(suspend->wait(), 0) << suspend->output();
    EXPECT_EQ(stand.events("thaw", "Sales").size(), 1u);
    EXPECT_FALSE(has(suspend->output(), "waiting for quiex.thw...2/300")) << suspend->output();
}

TEST_F(Quiex, WithoutResume2000TheSnapshotCompletesAfterThreeHundredSeconds) {
    stand.env()["ZOV_TIME_SCALE"] = "0.005";  // 300 s are 1.5 s
    test::write_file(stand.bin() + "backup.swi", "COPY_ONLY,\r\n  STATS=10   \n");
    std::string output;
    EXPECT_EQ(stand.run({"SUSPEND2000", "sa", "secret", "Sales"}, &output), quiex::freeze_not_held_exit_code);
    const auto freeze = stand.events("freeze", "Sales"), thaw = stand.events("thaw", "Sales");
    ASSERT_EQ(freeze.size(), 1u);
    ASSERT_EQ(thaw.size(), 1u);
    EXPECT_GE(thaw[0].micros - freeze[0].micros, 1400000) << output;
    EXPECT_TRUE(has(output, "waiting for quiex.thw...300/300\r")) << output;
    EXPECT_FALSE(has(stand.log(), "quiex.thw seen"));
    EXPECT_TRUE(has(stand.log(), "WITH SNAPSHOT, COPY_ONLY,\n")) << stand.log();  // only the first line
    EXPECT_TRUE(has(stand.log(), "The SQL command executed successfully.")) << stand.log();
    EXPECT_TRUE(test::file_exists(stand.bin() + "snapshot.dmp"));
}

TEST_F(Quiex, AnUnknownDatabaseFailsBeforeTheTransfer) {
    EXPECT_EQ(stand.run({"RESTORE2000", "sa", "secret", "Nowhere"}), 2);
    const std::string log = stand.log();
    EXPECT_TRUE(has(log, "SQL command failed before VD transfer.")) << log;
    EXPECT_TRUE(has(log, "Msg 911, SevLevel 16, State 1, SQLState 42000")) << log;
    EXPECT_TRUE(has(log, "The SQL command failed."));
    EXPECT_FALSE(has(log, "Performing data transfer..."));
    for (const auto& e : stand.journal()) EXPECT_NE(e.event, "freeze");
}

// A suspend that could not freeze its database says so at once: quiex.err
// holds the server's or driver's reason, quiex.run goes (the service stops
// waiting), the exit code is 2, and nothing was frozen. The checkpoint
// fails first, so no freeze or backup is sent at all.
TEST_F(Quiex, ASuspendThatFailsLeavesItsReasonAndEndsTheWait) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"SUSPEND70", "sa", "wrong", "Sales"}, "Login failed for user 'sa'."},
        {{"SUSPEND70", "sa", "secret", "Nowhere"}, "Nowhere"},
        {{"SUSPEND2000", "sa", "wrong", "Sales"}, "Login failed for user 'sa'."},
        {{"SUSPEND2000", "sa", "secret", "Nowhere"}, "Nowhere"},
    };
    for (const Case& c : cases) {
        const std::string name = c.args[0] + " " + c.args[2] + " " + c.args[3];
        test::write_file(stand.bin() + "quiex.run", " \n");
        std::remove((stand.bin() + "quiex.err").c_str());
        std::string output;
        EXPECT_EQ(stand.run(c.args, &output), 2) << name << output;
        EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.run")) << name;
        const std::string reason = test::read_file(stand.bin() + "quiex.err");
        EXPECT_TRUE(has(reason, c.reason)) << name << ": " << reason;
        EXPECT_EQ(reason.find("wrong"), std::string::npos) << name;
        EXPECT_EQ(occurrences(reason, "\n"), 1) << name;
        EXPECT_TRUE(has(stand.log(), "doExecSQL failed.")) << name;
        EXPECT_FALSE(has(stand.log(), "Sending SUSPEND")) << name << stand.log();
    }
    for (const auto& e : stand.journal()) EXPECT_NE(e.event, "freeze") << e.name;
}

// A snapshot backup holds the device set for its whole freeze. The SQL
// Server 7 commands need no device: a thaw reaches its database all the
// same. A second snapshot backup fails at once and says why.
TEST_F(Quiex, WhileASnapshotHoldsTheDeviceSetTheOtherCommandsStillWorkOrSayWhyNot) {
    ASSERT_EQ(stand.run({"SUSPEND70", "sa", "secret", "Other"}), 0);
    test::write_file(stand.bin() + "quiex.run", " \n");
    auto suspend = stand.start({"SUSPEND2000", "sa", "secret", "Sales"});
    ASSERT_TRUE(test::eventually([&] { return stand.events("freeze", "Sales").size() == 1; })) << suspend->output();

    EXPECT_EQ(stand.run({"RESUME70", "sa", "secret", "Other"}), 0) << stand.log();
    EXPECT_EQ(stand.events("thaw", "Other").size(), 1u);

    test::write_file(stand.bin() + "quiex.run", " \n");
    std::string output;
    EXPECT_EQ(stand.run({"SUSPEND2000", "sa", "secret", "Other"}, &output), 2) << output;
    EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.run"));
    EXPECT_TRUE(has(test::read_file(stand.bin() + "quiex.err"), "VDS::Create fails: x80A70004"))
        << test::read_file(stand.bin() + "quiex.err");
    EXPECT_EQ(stand.events("freeze", "Other").size(), 1u);  // only the first suspend's

    EXPECT_EQ(stand.run({"RESUME2000"}), 0);
    EXPECT_EQ(suspend->wait(), 0) << suspend->output();
    EXPECT_EQ(stand.events("thaw", "Sales").size(), 1u);
}

TEST_F(Quiex, ANameWithQuotesAndBracketsStaysOneName) {
    const std::string name = "o'brien]x; drop";
    EXPECT_EQ(stand.run({"SUSPEND70", "sa", "secret", name}), 0);
    EXPECT_EQ(stand.events("freeze", name).size(), 1u) << test::read_file(stand.db_dir() + "/journal");
    EXPECT_EQ(stand.events("statement", "DBCC FREEZE_IO ('o''brien]x; drop')").size(), 1u);

    auto suspend = stand.start({"SUSPEND2000", "sa", "secret", name});
    ASSERT_TRUE(test::eventually([&] { return stand.events("freeze", name).size() == 2; })) << suspend->output();
    EXPECT_EQ(stand.run({"RESUME2000"}), 0);
    EXPECT_EQ(suspend->wait(), 0);
    EXPECT_EQ(stand.events("backup", name).size(), 1u) << suspend->output();
    EXPECT_EQ(stand.events("statement",
                           "BACKUP DATABASE [o'brien]]x; drop] TO VIRTUAL_DEVICE='ZOVBAK' WITH SNAPSHOT ")
                  .size(),
              1u);
    for (const auto& e : stand.journal()) {
        if (e.event != "statement") {
            EXPECT_EQ(e.name, name) << e.event;
        }
    }
}

TEST_F(Quiex, ThePasswordComesFromTheEnvironmentOrAFileAndIsNeverShown) {
    std::string output;
    // Wrong password: the driver's text is logged, the password is not.
    EXPECT_EQ(stand.run({"SUSPEND70", "sa", "wrong-pass", "Sales"}, &output), 2);
    EXPECT_TRUE(has(stand.log(), "SQLDriverConnect failed")) << stand.log();
    EXPECT_TRUE(has(stand.log(), "msg=[ZOV][simulated server]Login failed for user 'sa'."));
    EXPECT_FALSE(has(stand.log() + output, "wrong-pass"));
    EXPECT_TRUE(stand.events("freeze", "Sales").empty());

    stand.env()["ZOV_QUIEX_PASSWORD"] = "secret";
    EXPECT_EQ(stand.run({"SUSPEND70", "sa", "-", "Sales"}, &output), 0);
    EXPECT_EQ(stand.events("freeze", "Sales").size(), 1u) << stand.log();

    stand.env()["ZOV_QUIEX_PASSWORD"] = "";
    test::write_file(stand.bin() + "quiex.pwd", "secret\n");
    EXPECT_EQ(stand.run({"RESUME70", "sa", "-", "Sales"}, &output), 0);
    EXPECT_EQ(stand.events("thaw", "Sales").size(), 1u) << stand.log();
    EXPECT_FALSE(has(stand.log() + output, "secret"));

    // 'trusted' for both gives a trusted connection, whatever the case.
    EXPECT_EQ(stand.run({"SUSPEND70", "Trusted", "TRUSTED", "Other"}, &output), 0);
    EXPECT_EQ(stand.events("freeze", "Other").size(), 1u) << stand.log();
}

TEST_F(Quiex, AShortDumpFileFailsTheRestore) {
    test::write_file(stand.bin() + "short.dmp", dbserver::backup_metadata("Sales").substr(0, 5000));
    test::write_file(stand.bin() + "restore.swi", "RECOVERY\n");
    std::string output;
    EXPECT_EQ(stand.run({"RESTORE2000", "sa", "secret", "Sales", "short.dmp"}, &output, "y\n"), 2);
    EXPECT_TRUE(has(stand.log(), "WITH SNAPSHOT, RECOVERY")) << stand.log();
    EXPECT_TRUE(has(stand.log(), "(completion 38)")) << stand.log();
    EXPECT_TRUE(has(stand.log(), "The SQL command failed.")) << stand.log();
    EXPECT_TRUE(stand.events("restore", "Sales").empty());
}

TEST_F(Quiex, ARestoreWithNobodyAtTheConsoleIsAborted) {
    test::write_file(stand.bin() + "snapshot.dmp", dbserver::backup_metadata("Sales"));
    std::string output;
    EXPECT_EQ(stand.run({"RESTORE2000", "sa", "secret", "Sales"}, &output), 2);  // stdin at its end
    EXPECT_TRUE(has(output, "Do you want to abort? ")) << output;
    EXPECT_TRUE(has(stand.log(), "The SQL command failed.")) << stand.log();
    EXPECT_TRUE(stand.events("restore", "Sales").empty());
}

}  // namespace
}  // namespace zov
