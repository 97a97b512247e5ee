// quiex on a real database, or on a real filesystem, around a clone's split
// on the simulated SAN: a client node's executor runs the job's lines, sent
// by a stand-in server ("spawn" of the quiex suspend, the split, "spawnwait"
// of quiex RESUME2000), while a writer writes without pause. PostgreSQL's
// own view shows quiex's session in backup mode for the whole split (and
// the label of that backup is kept for the replica); on MariaDB no commit
// passes during the split, the writer waiting for the backup lock; on a
// frozen filesystem the writer's write waits in the kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include "database_server.h"
#include "e2e/stand_in_server.h"
#include "loop_filesystem.h"
#include "quiex_fixture.h"
#include "support/test_support.h"

namespace zov {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The SAN with its clone, the client c1 (storage host and application host
// at once) with quiex beside it, and the stand-in server c1 is online with.
class SplitStand {
public:
    explicit SplitStand(const std::string& dir)
        : san(dir + "/sim", test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/sim/scenarios/clone.scn"),
              {"srv", "c1"}),
          network(dir + "/nodes", {"srv", "c1"}, &san),
          c1(network, "c1", "server srv\nzarn " + san.agent_dir() + "\nnoupdateservices\n"),
          quiex(dir + "/quiex", {}, c1.installation().bin()),
          server(network.port(), network.key()) {
        // quiex's 300 s hold become 30 s: room for the split on a loaded machine.
        // The servers' freeze is a limit a loaded machine must meet, not a fixed wait.
        c1.env() = {{"ZOV_TIME_SCALE", "0.1"}, {"ZOV_LIMIT_FLOOR_MS", "60000"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    }

    // "" once c1 is online and started by the stand-in server.
    std::string bring_online() {
        if (!san.start()) return "the SAN did not start: " + san.output();
        std::string body;
        if (!c1.start() || !server.accept() || !server.wait_for("client online", body)) return "c1: " + c1.log();
        server.send("srv c1 clientstart V1.1a(60) SUB7\n");
        return c1.wait_for("executing: srv c1 clientstart") ? "" : "c1: " + c1.log();
    }

    // Sends `line` and gives the answer's body once "done WORD" came.
    std::string exchange(const std::string& line, const std::string& word) {
        std::string body;
        if (!server.send(line + "\n") || !server.wait_for("done " + word, body)) return "no answer: " + c1.log();
        return body;
    }

    std::string split() { return exchange("srv c1 cli reduce DISK20100", "cli"); }
    bool split_done() { return san.cli("show M1").find("DISK20100") == std::string::npos; }

    test::SimulatedSan san;
    test::NodeNetwork network;
    test::Node c1;
    test::QuiexStand quiex;
    test::StandInServer server;
};

class AroundASplit : public ::testing::TestWithParam<test::ServerKind> {};

TEST_P(AroundASplit, TheFreezeIsHeldForTheWholeSplit) {
    const bool pg = GetParam() == test::ServerKind::postgresql;
    test::TempDir dir;
    test::DatabaseServer database(GetParam(), dir / "db");
    ASSERT_EQ(database.start(), "");
    SplitStand stand(dir.path());
    test::write_file(dir / "odbc.ini", database.odbc_section("Sales", "sales"));
    test::write_file(dir / "odbcinst.ini", "");
    stand.c1.env().insert({{"ODBCINI", dir / "odbc.ini"}, {"ODBCSYSINI", dir.path()}, {"ZOV_QUIEX_PASSWORD", "secret"}});
    test::Writer writer(database.connection_string());
    ASSERT_TRUE(writer.connected());
    ASSERT_EQ(stand.bring_online(), "");

    const auto in_backup = [&] {
        if (!pg) {
            return has(database.query("SELECT state FROM information_schema.processlist WHERE info LIKE 'INSERT%'"),
                       "Waiting for backup lock");
        }
        return database.query("SELECT count(*) FROM pg_stat_activity WHERE state = 'idle' AND application_name = "
                              "'zov quiex Sales'") == "1\n";
    };
    EXPECT_EQ(stand.exchange("srv c1 spawn ./quiex SUSPEND2000 zov - Sales sales.label", "spawn"),
              "c1 srv done spawn ")
        << stand.quiex.log();
    EXPECT_TRUE(test::eventually(in_backup)) << stand.quiex.log();
    const long long commits_at_freeze = writer.commits();

    EXPECT_EQ(stand.split(), "c1 srv done cli ");
    EXPECT_TRUE(in_backup()) << stand.quiex.log();
    const long long commits_at_split = writer.commits();
    if (!pg) {
        EXPECT_LE(commits_at_split, commits_at_freeze + 1);  // one commit may have passed the lock already
    }

    EXPECT_EQ(stand.exchange("srv c1 spawnwait ./quiex RESUME2000", "spawnwait"), "c1 srv done spawnwait ");
    ASSERT_TRUE(test::eventually([&] { return has(stand.quiex.log(), "The SQL command executed successfully."); }))
        << stand.quiex.log();
    EXPECT_TRUE(test::eventually([&] { return !in_backup(); }));
    if (pg) {
        EXPECT_TRUE(has(test::read_file(stand.quiex.bin() + "sales.label"), "LABEL: zov quiex Sales"));
    }
    EXPECT_TRUE(test::eventually([&] { return writer.commits() > commits_at_split + 10; }));
    EXPECT_TRUE(stand.split_done()) << stand.san.cli("show M1");
    EXPECT_FALSE(has(stand.c1.log(), "secret"));
}

INSTANTIATE_TEST_SUITE_P(Servers, AroundASplit,
                         ::testing::Values(test::ServerKind::postgresql, test::ServerKind::mariadb),
                         [](const auto& info) { return test::name_of(info.param); });

TEST(FilesystemAroundASplit, WritesWaitForTheWholeSplit) {
    if (::geteuid() != 0) GTEST_SKIP() << "freezing a filesystem needs root (CAP_SYS_ADMIN) and loop devices";
    test::TempDir dir;
    test::LoopFilesystem fs(dir / "app");
    ASSERT_EQ(fs.failure(), "") << "this machine gives no loop device or mount";
    SplitStand stand(dir.path());
    test::FileWriter writer(fs, "data");
    ASSERT_EQ(stand.bring_online(), "");

    EXPECT_EQ(stand.exchange("srv c1 spawn ./quiex SUSPENDFS " + fs.mount_point(), "spawn"), "c1 srv done spawn ")
        << stand.quiex.log();
    EXPECT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << stand.quiex.log();
    const long long writes_at_freeze = writer.writes();
    EXPECT_EQ(stand.split(), "c1 srv done cli ");
    EXPECT_EQ(writer.state(), 'D');
    EXPECT_LE(writer.writes(), writes_at_freeze + 1);

    EXPECT_EQ(stand.exchange("srv c1 spawnwait ./quiex RESUME2000", "spawnwait"), "c1 srv done spawnwait ");
    EXPECT_TRUE(test::eventually([&] { return writer.writes() > writes_at_freeze + 10; })) << stand.quiex.log();
    EXPECT_TRUE(test::eventually([&] { return has(stand.quiex.log(), "is thawed."); })) << stand.quiex.log();
    EXPECT_TRUE(stand.split_done());
}

}  // namespace
}  // namespace zov
