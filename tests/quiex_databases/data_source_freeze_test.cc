// quiex on data sources of real servers: the freeze held by quiex's session
// from the suspend to RESUME2000 while a writer commits rows, failures that
// leave the server's reason in quiex.err, and a freeze lost before the
// resume (its holder, its session or its server gone, its limit passed),
// which fails the resume and leaves nothing frozen.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include "data_source_stand.h"
#include "quiex/freeze_record.h"

namespace zov {
namespace {

using namespace std::chrono_literals;
using quiex::FreezeRecord;
using test::ServerKind;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DataSource : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override { ASSERT_EQ(source.start(), ""); }

    std::string quiex_run() const { return source.quiex_run(); }
    std::unique_ptr<test::Process> suspend(const std::vector<std::string>& args) { return source.suspend(args); }
    bool server_shows_freeze() const { return source.server_shows_freeze(); }
    bool session_gone() const { return source.session_gone(); }

    test::TempDir dir;
    test::DataSourceStand source{GetParam(), dir.path()};
    test::DatabaseServer& server = source.server;
    test::QuiexStand& stand = source.stand;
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
        // The data directory shares its filesystem with quiex (and here the host).
        {{"SUSPENDDBFS", "zov", "secret", "Sales"}, "is on a filesystem quiex does not freeze: the filesystem at "},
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
        EXPECT_TRUE(has(stand.log(), c.reason)) << name << "\n" << stand.log();
        const long long before = writer.commits();
        EXPECT_TRUE(test::eventually([&] { return writer.commits() > before + 5; })) << name;
        EXPECT_TRUE(session_gone()) << name;
    }
}

bool recorded(const test::QuiexStand& stand, FreezeRecord::State state) {
    const auto record = quiex::read_freeze_record(stand.bin());
    return record && record->state == state;
}

// A freeze lost before the resume fails the resume with exit 3 and the
// reason, and leaves nothing frozen: the writer's commits go on.
TEST(DataSourceLoss, AFreezeLostBeforeTheResumeFailsIt) {
    struct Case {
        const char* name;
        // Loses the freeze that `suspend` holds, before the resume.
        std::function<void(test::DataSourceStand&, test::Process& suspend)> lose;
        std::string reason;
        const char* time_scale = "0.1";  // the hold's 300 s are 30 s
    } cases[] = {
        {"holder killed",
         [](test::DataSourceStand&, test::Process& suspend) {
             suspend.signal(SIGKILL);
             suspend.wait();
         },
         "its holder ended while the application was frozen"},
        {"session ended by another session",
         [](test::DataSourceStand& source, test::Process&) {
             source.end_quiex_session();
             EXPECT_TRUE(test::eventually([&] { return recorded(source.stand, FreezeRecord::State::lost); }));
         },
         "the database session ended at "},
        {"server stopped",
         [](test::DataSourceStand& source, test::Process&) {
             source.server.stop();
             EXPECT_TRUE(test::eventually([&] { return recorded(source.stand, FreezeRecord::State::lost); }));
         },
         "the database session ended at "},
        // The resume ends a holder that does not answer within its bound.
        {"holder stopped", [](test::DataSourceStand&, test::Process& suspend) { suspend.signal(SIGSTOP); },
         "did not answer the resume within 30 s and was ended at "},
        {"limit passed",
         [](test::DataSourceStand&, test::Process& suspend) {
             EXPECT_EQ(suspend.wait(), quiex::freeze_not_held_exit_code);
         },
         "no resume came within freeze_limit (300 s)", "0.005"},
    };
    for (const ServerKind kind : {ServerKind::postgresql, ServerKind::mariadb}) {
        for (const Case& c : cases) {
            const std::string name = test::name_of(kind) + ", " + c.name;
            test::TempDir dir;
            test::DataSourceStand source(kind, dir.path());
            ASSERT_EQ(source.start(), "") << name;
            test::Writer writer(source.server.connection_string());
            ASSERT_TRUE(writer.connected()) << name;
            source.stand.env()["ZOV_TIME_SCALE"] = c.time_scale;
            auto suspend = source.suspend({"SUSPEND2000", "zov", "-", "Sales"});
            // A hold of moments may end before a look at the server (a loaded machine).
            const bool long_hold = std::string(c.time_scale) == "0.1";
            if (long_hold) {
                ASSERT_TRUE(test::eventually([&] { return source.server_shows_freeze(); })) << name << source.stand.log();
            }
            c.lose(source, *suspend);

            // The bound of the resume's wait, as a production machine would see it.
            source.stand.env()["ZOV_LIMIT_FLOOR_MS"] = "2000";
            EXPECT_EQ(source.stand.run({"RESUME2000"}), quiex::freeze_not_held_exit_code) << name;
            const std::string reason = test::read_file(source.stand.bin() + "quiex.err");
            EXPECT_EQ(reason.rfind("data source Sales: ", 0), 0u) << name << ": " << reason;
            EXPECT_TRUE(has(reason, c.reason)) << name << ": " << reason << source.stand.log();
            EXPECT_TRUE(recorded(source.stand, FreezeRecord::State::lost)) << name;
            EXPECT_NE(suspend->wait(), -1) << name;
            if (std::string(c.name) == "server stopped") continue;
            EXPECT_TRUE(test::eventually([&] { return source.session_gone(); })) << name;
            const long long commits = writer.commits();
            EXPECT_TRUE(test::eventually([&] { return writer.commits() > commits + 5; })) << name;
        }
    }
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
