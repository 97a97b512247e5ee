// quiex on a real database around a clone's split on the simulated SAN: a
// client node's executor runs the job's lines, sent by a stand-in server
// ("spawn" of quiex SUSPEND2000 on the data source, the split, "spawnwait"
// of quiex RESUME2000), while a writer commits rows. PostgreSQL's own view
// shows quiex's session in backup mode for the whole split (and the label
// of that backup is kept for the replica); on MariaDB no commit passes
// during the split, the writer's waiting for the backup lock.
#include <gtest/gtest.h>

#include "database_server.h"
#include "e2e/stand_in_server.h"
#include "quiex_fixture.h"
#include "support/test_support.h"

namespace zov {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AroundASplit : public ::testing::TestWithParam<test::ServerKind> {};

TEST_P(AroundASplit, TheFreezeIsHeldForTheWholeSplit) {
    const bool pg = GetParam() == test::ServerKind::postgresql;
    test::TempDir dir;
    test::DatabaseServer database(GetParam(), dir / "db");
    ASSERT_EQ(database.start(), "");
    const std::string scenario = test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/sim/scenarios/clone.scn");
    test::SimulatedSan san(dir / "sim", scenario, {"srv", "c1"});
    ASSERT_TRUE(san.start()) << san.output();
    test::NodeNetwork network(dir / "nodes", {"srv", "c1"}, &san);
    test::Node c1(network, "c1", "server srv\nzarn " + san.agent_dir() + "\nnoupdateservices\n");
    test::QuiexStand stand(dir / "quiex", {}, c1.installation().bin());
    test::write_file(dir / "odbc.ini", database.odbc_section("Sales", "sales"));
    test::write_file(dir / "odbcinst.ini", "");
    c1.env() = {{"ODBCINI", dir / "odbc.ini"}, {"ODBCSYSINI", dir.path()}, {"ZOV_QUIEX_PASSWORD", "secret"},
                {"ASAN_OPTIONS", "detect_leaks=0"},
                // quiex's 300 s hold become 30 s: room for the split on a loaded machine.
                {"ZOV_TIME_SCALE", "0.1"}};

    test::Writer writer(database.connection_string());
    ASSERT_TRUE(writer.connected());
    test::StandInServer server(network.port(), network.key());
    ASSERT_TRUE(c1.start()) << c1.output();
    ASSERT_TRUE(server.accept()) << c1.log();
    std::string body;
    ASSERT_TRUE(server.wait_for("client online", body)) << c1.log();
    server.send("srv c1 clientstart V1.1a(60) SUB7\n");
    ASSERT_TRUE(c1.wait_for("executing: srv c1 clientstart")) << c1.log();

    const auto in_backup = [&] {
        if (!pg) {
            return has(database.query("SELECT state FROM information_schema.processlist WHERE info LIKE 'INSERT%'"),
                       "Waiting for backup lock");
        }
        return database.query("SELECT count(*) FROM pg_stat_activity WHERE state = 'idle' AND query LIKE "
                              "'SELECT pg_backup_start%'") == "1\n";
    };
    ASSERT_TRUE(server.send("srv c1 spawn ./quiex SUSPEND2000 zov - Sales sales.label\n"));
    ASSERT_TRUE(server.wait_for("done spawn", body)) << c1.log();
    EXPECT_EQ(body, "c1 srv done spawn ") << stand.log();
    EXPECT_TRUE(test::eventually(in_backup)) << stand.log();
    const long long commits_at_freeze = writer.commits();

    ASSERT_TRUE(server.send("srv c1 cli reduce DISK20100\n"));
    ASSERT_TRUE(server.wait_for("done cli", body)) << c1.log();
    EXPECT_EQ(body, "c1 srv done cli ") << c1.log();
    EXPECT_TRUE(in_backup()) << stand.log();
    const long long commits_at_split = writer.commits();
    if (!pg) EXPECT_LE(commits_at_split, commits_at_freeze + 1);  // one commit may have passed the lock already

    ASSERT_TRUE(server.send("srv c1 spawnwait ./quiex RESUME2000\n"));
    ASSERT_TRUE(server.wait_for("done spawnwait", body)) << c1.log();
    EXPECT_EQ(body, "c1 srv done spawnwait ") << c1.log();
    ASSERT_TRUE(test::eventually([&] { return has(stand.log(), "The SQL command executed successfully."); }))
        << stand.log();
    EXPECT_TRUE(test::eventually([&] { return !in_backup(); }));
    if (pg) EXPECT_TRUE(has(test::read_file(stand.bin() + "sales.label"), "LABEL: zov quiex Sales"));
    EXPECT_TRUE(test::eventually([&] { return writer.commits() > commits_at_split + 10; }));
    EXPECT_EQ(san.cli("show M1").find("DISK20100"), std::string::npos) << san.cli("show M1");
    EXPECT_FALSE(has(c1.log(), "secret"));
}

INSTANTIATE_TEST_SUITE_P(Servers, AroundASplit,
                         ::testing::Values(test::ServerKind::postgresql, test::ServerKind::mariadb),
                         [](const auto& info) { return test::name_of(info.param); });

}  // namespace
}  // namespace zov
