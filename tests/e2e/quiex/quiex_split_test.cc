// quiex around a split on a client node: the lines a job sends to the
// application's host ("spawn" of quiex SUSPEND2000, later "spawnwait" of
// quiex RESUME2000) and the split on the storage host, run through the
// client's executor by a stand-in server. The simulated database server's
// journal must show the database frozen before the split began and thawed
// only after it ended.
#include <gtest/gtest.h>

#include <filesystem>

#include "quiex_fixture.h"
#include "e2e/stand_in_server.h"
#include "support/test_support.h"

namespace zov {
namespace {

using namespace std::chrono_literals;

TEST(QuiexAroundASplit, TheDatabaseIsFrozenExactlyWhileTheSplitRuns) {
    test::TempDir dir;
    const std::string scenario = test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/sim/scenarios/clone.scn");
    test::SimulatedSan san(dir / "sim", scenario, {"srv", "c1"});
    ASSERT_TRUE(san.start()) << san.output();
    test::NodeNetwork network(dir / "nodes", {"srv", "c1"}, &san);
    // c1 is the storage host and the database's host at once.
    test::Node c1(network, "c1", "server srv\nzarn " + san.agent_dir() + "\nnoupdateservices\n");
    test::QuiexStand database(dir / "db", {"Sales"}, c1.installation().bin());
    ASSERT_TRUE(database.start_server());
    c1.env() = database.env();
    c1.env().erase("ZOV_TIME_SCALE");        // the network's scale
    c1.env()["ZOV_QUIEX_PASSWORD"] = "secret";  // the job line says "-"

    test::StandInServer server(network.port(), network.key());
    ASSERT_TRUE(c1.start()) << c1.output();
    ASSERT_TRUE(server.accept()) << c1.log();
    std::string body;
    ASSERT_TRUE(server.wait_for("client online", body)) << c1.log();
    server.send("srv c1 clientstart V1.1a(60) SUB7\n");
    ASSERT_TRUE(c1.wait_for("executing: srv c1 clientstart")) << c1.log();

    // The job's suspend line: done once quiex has the database frozen.
    ASSERT_TRUE(server.send("srv c1 spawn ./quiex SUSPEND2000 sa - Sales\n"));
    ASSERT_TRUE(server.wait_for("done spawn", body)) << c1.log();
    EXPECT_EQ(body, "c1 srv done spawn ");
    ASSERT_EQ(database.events("freeze", "Sales").size(), 1u) << database.log();

    const long long split_start = test::now_micros();
    ASSERT_TRUE(server.send("srv c1 cli reduce DISK20100\n"));
    ASSERT_TRUE(server.wait_for("done cli", body)) << c1.log();
    const long long split_end = test::now_micros();
    EXPECT_EQ(body, "c1 srv done cli ") << c1.log();
    EXPECT_TRUE(database.events("thaw", "Sales").empty());

    ASSERT_TRUE(server.send("srv c1 spawnwait ./quiex RESUME2000\n"));
    ASSERT_TRUE(server.wait_for("done spawnwait", body)) << c1.log();
    ASSERT_TRUE(test::eventually([&] { return database.events("backup", "Sales").size() == 1; }))
        << database.log();

    const auto freeze = database.events("freeze", "Sales"), thaw = database.events("thaw", "Sales");
    ASSERT_EQ(freeze.size(), 1u);
    ASSERT_EQ(thaw.size(), 1u);
    EXPECT_LT(freeze[0].micros, split_start);
    EXPECT_GT(thaw[0].micros, split_end);
    EXPECT_NE(database.log().find("The SQL command executed successfully."), std::string::npos) << database.log();
    // The split did happen: the member left its mirrorset.
    EXPECT_EQ(san.cli("show M1").find("DISK20100"), std::string::npos) << san.cli("show M1");
    EXPECT_EQ(c1.log().find("secret"), std::string::npos);
    EXPECT_EQ(c1.count("executing: srv c1 spawn ./quiex SUSPEND2000 sa - Sales"), 1) << c1.log();
}

// The client c1 with the database behind quiex, online with a stand-in
// server; no SAN.
class QuiexOnAClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(database.start_server());
        c1.env() = database.env();
        c1.env().erase("ZOV_TIME_SCALE");
        ASSERT_TRUE(c1.start()) << c1.output();
        ASSERT_TRUE(server.accept()) << c1.log();
        ASSERT_TRUE(server.wait_for("client online", body)) << c1.log();
    }

    test::TempDir dir;
    test::NodeNetwork network{dir / "nodes", {"srv", "c1"}};
    test::Node c1{network, "c1", "server srv\nnoupdateservices\n"};
    test::QuiexStand database{dir / "db", {"Sales"}, c1.installation().bin()};
    test::StandInServer server{network.port(), network.key()};
    std::string body;
};

TEST_F(QuiexOnAClient, APasswordOnTheJobLineStaysOutOfTheNodesLog) {
    ASSERT_TRUE(server.send("srv c1 spawn ./quiex SUSPEND70 sa secret Sales\n"));
    ASSERT_TRUE(server.wait_for("done spawn", body)) << c1.log();
    EXPECT_EQ(body, "c1 srv done spawn ");
    EXPECT_EQ(database.events("freeze", "Sales").size(), 1u) << database.log();
    ASSERT_TRUE(server.send("srv c1 spawnwait ./quiex RESUME70 sa secret Sales\n"));
    ASSERT_TRUE(server.wait_for("done spawnwait", body)) << c1.log();
    EXPECT_EQ(database.events("thaw", "Sales").size(), 1u) << database.log();
    EXPECT_EQ(c1.log().find("secret"), std::string::npos) << c1.log();
    EXPECT_EQ(c1.output().find("secret"), std::string::npos) << c1.output();
    EXPECT_EQ(c1.count("spawn ./quiex SUSPEND70 sa ******** Sales"), 1) << c1.log();
}

// quiex tells the node whether it did its work: a suspend that froze
// nothing answers at once with quiex's reason, a resume that could not thaw
// fails its line.
TEST_F(QuiexOnAClient, AQuiexThatCouldNotDoItsWorkFailsItsLineAtOnce) {
    ASSERT_TRUE(server.send("srv c1 spawn ./quiex SUSPEND70 sa wr0ng Sales\n"));
    ASSERT_TRUE(server.wait_for("done spawn", body)) << c1.log();
    EXPECT_EQ(body, "c1 srv done spawn quiex suspend failed: SQLDriverConnect failed: "
                    "[ZOV][simulated server]Login failed for user 'sa'.");
    EXPECT_EQ(c1.count("spawn quiex waiting"), 0);  // the wait saw the failure at its first checks
    ASSERT_TRUE(server.send("srv c1 spawnwait ./quiex RESUME70 sa secret Nowhere\n"));
    ASSERT_TRUE(server.wait_for("done spawnwait", body)) << c1.log();
    EXPECT_EQ(body.rfind("c1 srv done spawnwait quiex failed (exit code 2): ", 0), 0) << body;
    EXPECT_NE(body.find("Nowhere"), std::string::npos) << body;
    ASSERT_TRUE(server.send("srv c1 spawnwait ./quiex RESUME2000\n"));
    ASSERT_TRUE(server.wait_for("done spawnwait", body)) << c1.log();
    EXPECT_EQ(body, "c1 srv done spawnwait ");
    EXPECT_TRUE(database.events("freeze", "Sales").empty());
    EXPECT_EQ(c1.log().find("wr0ng"), std::string::npos) << c1.log();
}

}  // namespace
}  // namespace zov
