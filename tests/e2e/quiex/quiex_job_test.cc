// A clone job whose application is a database on a client node: the
// server runs the job's script, which suspends the database through quiex
// on c1, splits the clone on the storage host (the server itself) and
// resumes the database. The simulated database server's journal must hold
// one freeze and one thaw, and the server's log must show the split lines
// between the suspend's completion and the resume. The job line's password
// shows nowhere.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/run_state.h"
#include "database_server.h"
#include "e2e/server_save.h"
#include "jobs/job_definition.h"
#include "jobs/script_generation.h"
#include "quiex/freeze_record.h"
#include "quiex_fixture.h"
#include "support/test_support.h"

namespace zov {
namespace {

class QuiexJob : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string scenario =
            test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/jobs/scenarios/every_kind.scn");
        san = std::make_unique<test::SimulatedSan>(dir / "sim", scenario, std::vector<std::string>{"srv", "c1"});
        ASSERT_TRUE(san->start()) << san->output();
        network = std::make_unique<test::NodeNetwork>(dir / "nodes", std::vector<std::string>{"srv", "c1"},
                                                      san.get());
        srv = std::make_unique<test::Node>(*network, "srv",
                                           "server srv\nstor1 srv sub5\nzarn " + san->agent_dir() +
                                               "\nnoupdateservices\n");
        c1 = std::make_unique<test::Node>(*network, "c1", "server srv\nnoupdateservices\n");
        database = std::make_unique<test::QuiexStand>(dir / "db", std::vector<std::string>{"Sales", "Other"},
                                                      c1->installation().bin());
        ASSERT_TRUE(database->start_server());
        c1->env() = database->env();
        c1->env().erase("ZOV_TIME_SCALE");
        ASSERT_TRUE(srv->start()) << srv->output();
        ASSERT_TRUE(c1->start()) << c1->output();
        ASSERT_TRUE(c1->wait_for("clientstart")) << c1->log();
    }
    void TearDown() override {
        for (const char* name : {"ZOV_SERVICES_FILE", "ZOV_HOSTS_FILE", "ZOV_TIME_SCALE"}) unsetenv(name);
    }

    // A clone job of D2 whose application on c1 is suspended and resumed by `pre` and `post`.
    static JobDefinition app_job(const std::string& pre, const std::string& post) {
        JobDefinition job;
        job.owner = job.drive_letters = job.mount_selected = job.bu_app_name = "None";
        job.clone_unit_selected = "D2";
        job.clone_snap_peer = "clone";
        job.source_selected = "c1";
        job.pre_selected = pre;
        job.post_selected = post;
        return job;
    }

    std::string jobs(const std::string& file) const { return srv->installation().bin() + "jobs/" + file; }

    // The console's Save on the server's array and jobs directory.
    void generate(const std::string& name, const JobDefinition& fields) {
        test::act_as_server({srv->installation().bin(), san->agent_dir(), "sub5", dir / "generate.log", san->env()});
        mount_connection = "none";
        ASSERT_EQ(test::save_job(name, fields), "");
    }

    std::string run(const std::string& request) {
        const std::string stem = jobs("zov0");
        std::remove((stem + ".sta").c_str());
        test::write_file(stem + ".new", request + "\n");
        std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
        test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); });
        return test::read_file(stem + ".sta");
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<test::NodeNetwork> network;
    std::unique_ptr<test::Node> srv, c1;
    std::unique_ptr<test::QuiexStand> database;
};

TEST_F(QuiexJob, TheDatabaseOnAClientIsFrozenAroundTheSplitOfItsClone) {
    const JobDefinition job = app_job("./quiex SUSPEND2000 sa secret Sales", "./quiex RESUME2000");
    generate("app", job);
    const std::string script = test::read_file(jobs("stor1_app.zov"));
    ASSERT_NE(script.find("c1 spawn ./quiex SUSPEND2000 sa secret Sales"), std::string::npos) << script;

    // The job's script and its undo hold its command lines: the owner's only.
    struct stat info{};
    ASSERT_EQ(::stat(jobs("stor1_app.zov").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_EQ(run("script stor1_app"), "Job complete!\n") << srv->log() << "\n--- c1:\n" << c1->log();
    struct stat undo{};
    ASSERT_EQ(::stat(jobs("undo_stor1_app.zov").c_str(), &undo), 0);
    EXPECT_EQ(undo.st_mode & 0777, 0600u);
    ASSERT_TRUE(test::eventually([&] { return database->events("backup", "Sales").size() == 1; }))
        << database->log();
    EXPECT_EQ(database->events("freeze", "Sales").size(), 1u);
    EXPECT_EQ(database->events("thaw", "Sales").size(), 1u);
    EXPECT_NE(database->log().find("quiex.thw seen - deleting it"), std::string::npos) << database->log();

    // On the server: the interpreter waits for each line's completion, so
    // the split runs after the suspend's "done" (quiex.run gone at the
    // freeze) and before the resume that lets the database thaw.
    const std::string log = srv->log();
    const std::size_t suspended = log.find("executing: script c1 spawn ./quiex SUSPEND2000 sa ******** Sales");
    const std::size_t split = log.find("executing: script srv cli reduce");
    const std::size_t resumed = log.find("executing: script c1 spawnwait ./quiex RESUME2000");
    ASSERT_NE(suspended, std::string::npos) << log;
    ASSERT_NE(split, std::string::npos) << log;
    ASSERT_NE(resumed, std::string::npos) << log;
    EXPECT_LT(suspended, split);
    EXPECT_LT(split, resumed);
    EXPECT_EQ(c1->count("executing: srv c1 spawn ./quiex SUSPEND2000 sa ******** Sales"), 1) << c1->log();
    // The password on the job line is in no log and on no console (both
    // nodes trace in verbose mode).
    for (const std::string& shown : {log, srv->output(), c1->log(), c1->output(), database->log()}) {
        EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    }
}

// The SQL Server 7 pair: both lines carry the password, and the resume
// line also goes into the undo script as it runs (traced on the console).
TEST_F(QuiexJob, ThePasswordsOfASuspendAndResumePairShowNowhere) {
    const JobDefinition job = app_job("./quiex SUSPEND70 sa secret Sales", "./quiex RESUME70 sa secret Sales");
    generate("app", job);

    ASSERT_EQ(run("script stor1_app"), "Job complete!\n") << srv->log() << "\n--- c1:\n" << c1->log();
    EXPECT_EQ(database->events("freeze", "Sales").size(), 1u) << database->log();
    ASSERT_TRUE(test::eventually([&] { return database->events("thaw", "Sales").size() == 1; }))
        << database->log();
    for (const std::string& shown : {srv->log(), srv->output(), c1->log(), c1->output(), database->log()}) {
        EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    }
}

// The split fails after the database was suspended (the SQL Server 7 pair,
// whose every resume is a thaw of its own): the job thaws it at once,
// before anyone runs the undo, and the undo, which gives the array back,
// does not thaw it a second time.
TEST_F(QuiexJob, ADatabaseSuspendedByAJobThatFailsIsThawedAtOnceAndOnlyOnce) {
    const JobDefinition job = app_job("./quiex SUSPEND70 sa secret Sales", "./quiex RESUME70 sa secret Sales");
    const std::string before = san->cli("sim config");
    generate("thaw", job);
    san->cli("sim fault reduce 2020");

    const std::string status = run("script stor1_thaw");
    EXPECT_EQ(status.rfind("Job error: Script error: CLI cmd error: Error 2020", 0), 0) << status;
    EXPECT_NE(status.find(" - application resumed"), std::string::npos) << status << srv->log();
    EXPECT_EQ(database->events("freeze", "Sales").size(), 1u) << database->log();
    EXPECT_TRUE(test::eventually([&] { return database->events("thaw", "Sales").size() == 1; }))
        << database->log() << srv->log();

    ASSERT_EQ(run("script undo_stor1_thaw"), "Job complete!\n") << srv->log();
    san->cli("sim settle");
    EXPECT_EQ(san->cli("sim config"), before);
    EXPECT_EQ(database->events("thaw", "Sales").size(), 1u) << database->log();
    EXPECT_EQ(c1->count("executing: srv c1 spawnwait ./quiex resume70"), 1) << c1->log();
}

// A suspend that freezes nothing ends the job at once, before the split,
// with quiex's own reason (the status is lower case, as every answer); nothing resumes the application (it was never
// suspended), and the undo gives the array back.
TEST_F(QuiexJob, ASuspendThatFailsEndsTheJobBeforeTheSplitWithQuiexsReason) {
    struct Case {
        const char* name;
        const char* pre;
        const char* post;
        const char* reason;
    } cases[] = {
        {"wrong password", "./quiex SUSPEND70 sa wr0ngpass Sales", "./quiex RESUME70 sa wr0ngpass Sales",
         "quiex suspend failed: sqldriverconnect failed: [zov][simulated server]login failed for user 'sa'."},
        {"unknown database", "./quiex SUSPEND2000 sa secret Nowhere", "./quiex RESUME2000",
         "quiex suspend failed: sqldriverconnect failed: [zov][simulated server]cannot open database \"nowhere\""},
    };
    int number = 0;
    for (const Case& c : cases) {
        const std::string name = "fail" + std::to_string(++number);
        const std::string before = san->cli("sim config");
        generate(name, app_job(c.pre, c.post));
        const int resumes = c1->count("spawnwait ./quiex");
        const std::size_t logged = srv->log().size();
        const std::string status = run("script stor1_" + name);
        EXPECT_EQ(status.rfind("Job error: ", 0), 0) << c.name << ": " << status;
        EXPECT_NE(status.find(c.reason), std::string::npos) << c.name << ": " << status << srv->log();
        EXPECT_EQ(status.find("application"), std::string::npos) << c.name << ": " << status;
        EXPECT_EQ(srv->log().find("executing: script srv cli reduce", logged), std::string::npos) << c.name;
        EXPECT_EQ(c1->count("spawnwait ./quiex"), resumes) << c.name << c1->log();

        ASSERT_EQ(run("script undo_stor1_" + name), "Job complete!\n") << c.name << srv->log();
        san->cli("sim settle");
        EXPECT_EQ(san->cli("sim config"), before) << c.name;
        EXPECT_EQ(c1->count("spawnwait ./quiex"), resumes) << c.name << c1->log();
    }
    EXPECT_TRUE(database->events("freeze", "Sales").empty()) << database->log();
    for (const std::string& shown : {srv->log(), srv->output(), c1->log(), c1->output(), database->log()}) {
        EXPECT_EQ(shown.find("wr0ngpass"), std::string::npos) << shown;
    }
}

// Another snapshot backup on the host holds the device set. A job that
// needs it fails before its split and says why, without freeing the other
// backup's freeze; a job of the SQL Server 7 pair, which needs no device,
// freezes and thaws its database.
TEST_F(QuiexJob, WhileAnotherSnapshotHoldsTheDeviceSetJobsFailBeforeTheSplitOrFreezeWithoutIt) {
    auto holder = database->start({"SUSPEND2000", "sa", "secret", "Other"});
    ASSERT_TRUE(test::eventually([&] { return database->events("freeze", "Other").size() == 1; }))
        << holder->output();

    generate("held", app_job("./quiex SUSPEND2000 sa secret Sales", "./quiex RESUME2000"));
    const std::string status = run("script stor1_held");
    EXPECT_NE(status.find("quiex suspend failed: vds::create fails: x80a70004"), std::string::npos)
        << status << srv->log();
    EXPECT_EQ(srv->log().find("executing: script srv cli reduce"), std::string::npos);
    EXPECT_TRUE(database->events("thaw", "Other").empty()) << database->log();
    EXPECT_TRUE(holder->running());
    ASSERT_EQ(run("script undo_stor1_held"), "Job complete!\n") << srv->log();
    EXPECT_TRUE(database->events("thaw", "Other").empty()) << database->log();

    generate("pair", app_job("./quiex SUSPEND70 sa secret Sales", "./quiex RESUME70 sa secret Sales"));
    ASSERT_EQ(run("script stor1_pair"), "Job complete!\n") << srv->log() << c1->log();
    EXPECT_EQ(database->events("freeze", "Sales").size(), 1u) << database->log();
    EXPECT_TRUE(test::eventually([&] { return database->events("thaw", "Sales").size() == 1; }))
        << database->log();

    EXPECT_EQ(database->run({"RESUME2000"}), 0);
    EXPECT_EQ(holder->wait(), 0) << holder->output();
    EXPECT_EQ(database->events("thaw", "Other").size(), 1u);
}

// The pid of the quiex that c1's record names as holding a freeze, 0 while none does.
pid_t frozen_holder(const std::string& bin) {
    const auto record = quiex::read_freeze_record(bin);
    return record && record->state == quiex::FreezeRecord::State::frozen ? record->holder : 0;
}

// The freeze the suspend made is lost before the resume: its holder killed,
// or held past c1's freeze_limit and ended. The resume line fails, the job
// says that the replica is not consistent and why, and its undo gives the
// array back.
TEST_F(QuiexJob, AFreezeLostBeforeTheResumeFailsTheJobAndSaysTheReplicaIsNotConsistent) {
    struct Case {
        const char* name;
        bool kill_holder;
        const char* reason;
    } cases[] = {
        {"holder killed", true, ""},
        {"past freeze_limit", false, "freeze_limit"},
    };
    const std::string bin = c1->installation().bin();
    int number = 0;
    for (const Case& c : cases) {
        if (!c.kill_holder) {
            ASSERT_EQ(c1->stop(), 0);
            test::write_file(bin + "zov.ini", test::read_file(bin + "zov.ini") + "freeze_limit 1\n");
            ASSERT_TRUE(c1->start()) << c1->output();
            ASSERT_TRUE(c1->wait_for("clientstart")) << c1->log();
        }
        const std::string name = "lost" + std::to_string(++number);
        const std::string before = san->cli("sim config");
        generate(name, app_job("./quiex SUSPEND2000 sa secret Sales", "./quiex RESUME2000"));
        std::thread killer;
        if (c.kill_holder) {
            // The spawn pauses 2 s after it starts quiex: the freeze is lost before the split.
            killer = std::thread([&] {
                if (test::eventually([&] { return frozen_holder(bin) != 0; })) ::kill(frozen_holder(bin), SIGKILL);
            });
        }
        const std::string status = run("script stor1_" + name);
        if (killer.joinable()) killer.join();
        EXPECT_EQ(status.rfind("Job error: ", 0), 0) << c.name << ": " << status;
        EXPECT_NE(status.find("the application's freeze on c1 did not hold through the split: "), std::string::npos)
            << c.name << ": " << status << srv->log() << "\n--- c1:\n" << c1->log();
        EXPECT_NE(status.find(c.reason), std::string::npos) << c.name << ": " << status;
        EXPECT_EQ(frozen_holder(bin), 0) << c.name;
        ASSERT_EQ(run("script undo_stor1_" + name), "Job complete!\n") << c.name << srv->log();
        san->cli("sim settle");
        EXPECT_EQ(san->cli("sim config"), before) << c.name;
    }
}

// The server goes while a database on c1 is frozen: c1 ends the freeze
// once its link has been down for lost_node_grace, not after quiex's own
// limit.
TEST_F(QuiexJob, AClientThatLostItsServerWhileFrozenEndsTheFreezeAfterTheGrace) {
    const std::string bin = c1->installation().bin();
    ASSERT_EQ(c1->stop(), 0);
    test::write_file(bin + "zov.ini", test::read_file(bin + "zov.ini") + "lost_node_grace 1\n");
    ASSERT_TRUE(c1->start()) << c1->output();
    ASSERT_TRUE(c1->wait_for("clientstart")) << c1->log();
    auto holder = database->start({"SUSPEND2000", "sa", "secret", "Sales"});
    ASSERT_TRUE(test::eventually([&] { return frozen_holder(bin) != 0; })) << holder->output();

    srv->kill();
    ASSERT_TRUE(c1->wait_for("holding ")) << c1->log();
    EXPECT_NE(c1->log().find("the link to the server was down for lost_node_grace (1 s)"), std::string::npos)
        << c1->log();
    holder->wait();
    const auto record = quiex::read_freeze_record(bin);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, quiex::FreezeRecord::State::lost);
    EXPECT_EQ(database->run({"RESUME2000"}), quiex::freeze_not_held_exit_code);
}

// The same job with a real PostgreSQL as its application, reached through
// an odbc.ini data source: quiex holds the backup mode from the suspend's
// "done" across the split until the job's resume, while a writer commits
// rows, and keeps the backup's label for the replica.
TEST_F(QuiexJob, APostgresqlDataSourceIsInBackupModeAroundTheSplitWhileAWriterCommits) {
    test::DatabaseServer postgres(test::ServerKind::postgresql, dir / "pg");
    ASSERT_EQ(postgres.start(), "");
    test::write_file(dir / "odbc.ini", postgres.odbc_section("Sales", "sales"));
    test::write_file(dir / "odbcinst.ini", "");
    ASSERT_EQ(c1->stop(), 0);
    // quiex's 300 s hold become 30 s: room for the job's lines on a loaded machine.
    c1->env() = {{"ODBCINI", dir / "odbc.ini"}, {"ODBCSYSINI", dir.path()}, {"ZOV_QUIEX_PASSWORD", "secret"},
                 {"ASAN_OPTIONS", "detect_leaks=0"}, {"ZOV_TIME_SCALE", "0.1"}, {"ZOV_LIMIT_FLOOR_MS", "60000"}};
    ASSERT_TRUE(c1->start()) << c1->output();
    ASSERT_TRUE(c1->wait_for("clientstart")) << c1->log();
    test::Writer writer(postgres.connection_string());
    ASSERT_TRUE(writer.connected());

    generate("pg", app_job("./quiex SUSPEND2000 zov - Sales sales.label", "./quiex RESUME2000"));
    const long long before = writer.commits();
    ASSERT_EQ(run("script stor1_pg"), "Job complete!\n") << srv->log() << "\n--- c1:\n" << c1->log();
    const std::string quiex_log = test::read_file(c1->installation().bin() + "quiex.log");
    for (const char* line : {"Data source Sales is PostgreSQL", "Data source Sales is frozen.",
                             "quiex.thw seen - deleting it", "The SQL command executed successfully."}) {
        EXPECT_NE(quiex_log.find(line), std::string::npos) << line << "\n" << quiex_log;
    }
    const std::string log = srv->log();
    const std::size_t suspended = log.find("executing: script c1 spawn ./quiex SUSPEND2000 zov - Sales");
    const std::size_t split = log.find("executing: script srv cli reduce");
    const std::size_t resumed = log.find("executing: script c1 spawnwait ./quiex RESUME2000");
    ASSERT_NE(suspended, std::string::npos) << log;
    EXPECT_LT(suspended, split);
    EXPECT_LT(split, resumed);
    EXPECT_NE(test::read_file(c1->installation().bin() + "sales.label").find("LABEL: zov quiex Sales"),
              std::string::npos);
    EXPECT_TRUE(test::eventually([&] {
        return postgres.query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zov quiex Sales'") ==
               "0\n";
    }));
    EXPECT_GT(writer.commits(), before);
    for (const std::string& shown : {log, c1->log(), quiex_log}) EXPECT_EQ(shown.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace zov
