// quiex on data sources of real servers: the freeze held by quiex's session
// from the suspend to RESUME2000 while a writer commits rows, failures that
// leave the server's reason in quiex.err, and no freeze outliving its limit
// or quiex itself.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "database_server.h"
#include "quiex_fixture.h"

namespace zov {
namespace {

using namespace std::chrono_literals;
using test::ServerKind;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DataSource : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        const std::string failure = server.start();
        ASSERT_EQ(failure, "");
        // The data sources of the test's own odbc.ini, and no others.
        test::write_file(dir / "odbc.ini", server.odbc_section("Sales", "sales") +
                                               server.odbc_section("Nowhere", "nowhere"));
        test::write_file(dir / "odbcinst.ini", "");
        stand.env().erase("ZOV_QUIEX_SQL");
        stand.env()["ODBCINI"] = dir / "odbc.ini";
        stand.env()["ODBCSYSINI"] = dir.path();
        stand.env()["ZOV_QUIEX_PASSWORD"] = "secret";
        // The servers' freeze and thaw are limits a loaded machine must meet, not fixed waits.
        stand.env()["ZOV_LIMIT_FLOOR_MS"] = "60000";
        // The drivers keep a little at exit that quiex cannot free.
        stand.env()["ASAN_OPTIONS"] = "detect_leaks=0";
    }

    std::string quiex_run() const { return stand.bin() + "quiex.run"; }

    // Starts the suspend as the service does and waits for quiex.run to go.
    std::unique_ptr<test::Process> suspend(const std::vector<std::string>& args) {
        test::write_file(quiex_run(), " \n");
        auto process = stand.start(args);
        EXPECT_TRUE(test::eventually([&] { return !test::file_exists(quiex_run()); })) << process->output();
        return process;
    }

    // The server's own view: quiex's session, named after its backup, is
    // there and idle (PostgreSQL), or a writer's commit waits for the backup
    // lock (MariaDB).
    bool server_shows_freeze() const {
        if (server.kind() == ServerKind::postgresql) {
            return server.query("SELECT state FROM pg_stat_activity WHERE application_name = 'zov quiex Sales'") ==
                       "idle\n" &&
                   has(stand.log(), "Data source Sales is frozen.");
        }
        return has(server.query("SELECT state FROM information_schema.processlist WHERE info LIKE 'INSERT%'"),
                   "Waiting for backup lock");
    }

    bool session_gone() const {
        if (server.kind() == ServerKind::postgresql) {
            return server.query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zov quiex Sales'") ==
                   "0\n";
        }
        return server.query("SELECT count(*) FROM information_schema.processlist WHERE info LIKE 'BACKUP%' OR "
                            "state LIKE 'Waiting for backup lock'") == "0\n";
    }

    test::TempDir dir;
    test::DatabaseServer server{GetParam(), dir / "server"};
    test::QuiexStand stand{dir / "quiex"};
};

TEST_P(DataSource, TheFreezeIsHeldFromTheSuspendUntilResume2000WhileTheWriterCommits) {
    test::Writer writer(server.connection_string());
    ASSERT_TRUE(writer.connected());
    ASSERT_TRUE(test::eventually([&] { return writer.commits() > 5; }));

    auto quiex = suspend({"SUSPEND2000", "zov", "-", "sales", "sales.label"});
    ASSERT_TRUE(quiex->running()) << quiex->output();
    ASSERT_TRUE(test::eventually([&] { return server_shows_freeze(); })) << stand.log() << server.log();
    const long long frozen_commits = writer.commits();
    if (GetParam() == ServerKind::mariadb) {
        // Commits wait: at most the one that had passed the lock already.
        std::this_thread::sleep_for(200ms);
        EXPECT_LE(writer.commits(), frozen_commits + 1);
    } else {
        // The backup mode lets writers go on; its label makes the copy consistent.
        EXPECT_TRUE(test::eventually([&] { return writer.commits() > frozen_commits + 5; }));
    }
    EXPECT_TRUE(quiex->running());

    EXPECT_EQ(stand.run({"RESUME2000"}), 0);
    EXPECT_EQ(quiex->wait(), 0) << quiex->output();
    EXPECT_TRUE(test::eventually([&] { return writer.commits() > frozen_commits + 10; }));
    EXPECT_TRUE(test::eventually([&] { return session_gone(); }));
    const std::string log = stand.log();
    for (const char* line : {"Quiex doing SUSPEND2000.", "Connecting to data source Sales...", "is frozen.",
                             "quiex.thw seen - deleting it", "The SQL command executed successfully."}) {
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    }
    EXPECT_FALSE(has(log, "secret"));
    EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.err"));
    if (GetParam() == ServerKind::postgresql) {
        const std::string label = test::read_file(stand.bin() + "sales.label");
        EXPECT_TRUE(has(label, "START WAL LOCATION:")) << label;
        EXPECT_TRUE(has(label, "LABEL: zov quiex Sales")) << label;
        EXPECT_TRUE(has(log, "Data source Sales is PostgreSQL")) << log;
    } else {
        EXPECT_TRUE(has(log, "Sending freeze cmd: BACKUP STAGE BLOCK_COMMIT")) << log;
        EXPECT_TRUE(has(log, "Sending thaw cmd: BACKUP STAGE END")) << log;
    }
}

// A suspend that cannot freeze says why at once, in the server's words,
// and holds nothing: the writer goes on.
TEST_P(DataSource, ASuspendThatCannotFreezeLeavesTheServersReason) {
    const bool pg = GetParam() == ServerKind::postgresql;
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"SUSPEND2000", "zov", "wrong", "Sales"},
         pg ? "password authentication failed for user \"zov\"" : "Access denied for user 'zov'"},
        {{"SUSPEND2000", "zov", "secret", "Nowhere"},
         pg ? "database \"nowhere\" does not exist" : "Unknown database 'nowhere'"},
        {{"SUSPEND70", "reader", "secret", "Sales"},
         pg ? "permission denied for function pg_backup_start" : "RELOAD"},
    };
    test::Writer writer(server.connection_string());
    ASSERT_TRUE(writer.connected());
    for (const Case& c : cases) {
        const std::string name = c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3];
        test::write_file(quiex_run(), " \n");
        std::string output;
        EXPECT_EQ(stand.run(c.args, &output), 2) << name << "\n" << output;
        EXPECT_FALSE(test::file_exists(quiex_run())) << name;
        const std::string reason = test::read_file(stand.bin() + "quiex.err");
        EXPECT_TRUE(has(reason, c.reason)) << name << ": " << reason;
        EXPECT_TRUE(has(stand.log(), "The SQL command failed.")) << name << "\n" << stand.log();
        const long long before = writer.commits();
        EXPECT_TRUE(test::eventually([&] { return writer.commits() > before + 5; })) << name;
        EXPECT_TRUE(session_gone()) << name;
    }
}

// No RESUME2000: the freeze ends at its limit (300 s, shortened here). A
// quiex killed while frozen ends its session, and the server the freeze.
TEST_P(DataSource, NoFreezeOutlivesItsLimitOrQuiex) {
    stand.env()["ZOV_TIME_SCALE"] = "0.005";  // 300 s are 1.5 s
    test::Writer writer(server.connection_string());
    ASSERT_TRUE(writer.connected());
    auto quiex = suspend({"SUSPEND2000", "zov", "-", "Sales"});
    ASSERT_TRUE(test::eventually([&] { return server_shows_freeze(); })) << stand.log();
    EXPECT_EQ(quiex->wait(), 3) << quiex->output();
    EXPECT_TRUE(has(stand.log(), "quiex.thw not seen in 300 s: thawing.")) << stand.log();
    EXPECT_TRUE(test::eventually([&] { return session_gone(); }));

    stand.env()["ZOV_TIME_SCALE"] = "1";
    quiex = suspend({"SUSPEND2000", "zov", "-", "Sales"});
    ASSERT_TRUE(test::eventually([&] { return server_shows_freeze(); })) << stand.log();
    quiex->signal(SIGKILL);
    quiex->wait();
    EXPECT_TRUE(test::eventually([&] { return session_gone(); })) << server.log();
    const long long after = writer.commits();
    EXPECT_TRUE(test::eventually([&] { return writer.commits() > after + 5; }));
}

// A data source answers only to the data-source commands: a restore is
// refused, and RESUME70 releases a held freeze as RESUME2000 does.
TEST_P(DataSource, Resume70ReleasesAndRestoreIsRefused) {
    auto quiex = suspend({"SUSPEND70", "zov", "-", "Sales"});
    ASSERT_TRUE(test::eventually([&] { return server_shows_freeze() || GetParam() == ServerKind::mariadb; }));
    test::write_file(quiex_run(), " \n");
    EXPECT_EQ(stand.run({"RESUME70", "zov", "-", "Sales"}), 0);
    EXPECT_FALSE(test::file_exists(quiex_run()));
    EXPECT_EQ(quiex->wait(), 0) << quiex->output();
    EXPECT_TRUE(test::eventually([&] { return session_gone(); }));
    EXPECT_EQ(stand.run({"RESTORE2000", "zov", "-", "Sales"}), 2);
    EXPECT_TRUE(has(test::read_file(stand.bin() + "quiex.err"), "RESTORE2000 restores SQL Server databases"));
}

// A data source of a server that quiex does not freeze this way (SQLite
// here) fails the suspend with the driver's DBMS name as the reason.
TEST(DataSourceOfAnotherServer, IsRefusedWithItsName) {
    test::TempDir dir;
    test::QuiexStand stand(dir / "quiex");
    test::write_file(dir / "odbc.ini", "[Sales]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase=" +
                                           (dir / "sales.db") + "\n");
    test::write_file(dir / "odbcinst.ini", "");
    stand.env() = {{"ODBCINI", dir / "odbc.ini"}, {"ODBCSYSINI", dir.path()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    test::write_file(stand.bin() + "quiex.run", " \n");
    EXPECT_EQ(stand.run({"SUSPEND2000", "sa", "pw", "sales"}), 2) << stand.log();
    EXPECT_FALSE(test::file_exists(stand.bin() + "quiex.run"));
    EXPECT_TRUE(has(test::read_file(stand.bin() + "quiex.err"), "data source Sales is SQLite")) << stand.log();
}

INSTANTIATE_TEST_SUITE_P(Servers, DataSource, ::testing::Values(ServerKind::postgresql, ServerKind::mariadb),
                         [](const auto& info) { return test::name_of(info.param); });

}  // namespace
}  // namespace zov
