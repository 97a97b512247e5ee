// Jobs that cannot finish, run by a real server with real clients: a stop
// of the server during a line that a client carries out, a client lost
// during its line, and a client that comes back while the job waits for
// another. The scripts are written here as script generation would write
// them (the suspend and resume lines of an application, undo records), so
// that each case ends exactly where the test wants it to.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "e2e/handwritten_job.h"
#include "support/test_support.h"

namespace zov {
namespace {

const std::string client_ini = "server srv\nnoupdateservices\n";
const std::string greeting = "executing: srv c1 clientstart";

class JobEnd : public ::testing::Test {
protected:
    void start(const std::string& server_extra = "") {
        srv = std::make_unique<test::Node>(network, "srv",
                                           "server srv\nstor1 srv none\nnoupdateservices\n" + server_extra);
        ASSERT_TRUE(srv->start()) << srv->output();
        for (test::Node* client : {&c1, &c2}) {
            ASSERT_TRUE(client->start()) << client->output();
            ASSERT_TRUE(client->wait_for("executing: srv " + client->name() + " clientstart")) << client->log();
        }
    }

    std::string jobs(const std::string& file) const { return srv->installation().bin() + "jobs/" + file; }

    // A job of one unit, mounted nowhere, with its script and the job file
    // of its undo job.
    void write_job(const std::string& job, const std::string& script) const {
        test::write_handwritten_job(jobs(""), job, script);
    }

    // Hands the server `request` through its external command file.
    void request(const std::string& line) const {
        std::remove(jobs("zov0.sta").c_str());
        test::write_file(jobs("zov0.new"), line + "\n");
        std::rename(jobs("zov0.new").c_str(), jobs("zov0.ext").c_str());
    }
    // The status the request left, once it is there ("" if it never came).
    std::string status() const {
        test::eventually([&] { return test::file_exists(jobs("zov0.sta")); });
        return test::read_file(jobs("zov0.sta"));
    }

    test::TempDir dir;
    test::NodeNetwork network{dir.path(), {"srv", "c1", "c2"}};
    std::unique_ptr<test::Node> srv;
    test::Node c1{network, "c1", client_ini};
    test::Node c2{network, "c2", client_ini};
};

// SIGTERM while c2 carries out a line of a job that suspended the
// application on c1: the job ends at that line at once, but first, with
// the node link still up, c1's application is resumed. The undo stays offered, the
// next start says the job was cut short by the stop, and the undo does not
// resume the application a second time.
TEST_F(JobEnd, AStopDuringAClientsLineEndsTheJobThereAfterResumingItsApplication) {
    start();
    write_job("stor1_s",
              "srv undo srv # agent_host srv Script undo_stor1_s\n"
              "srv status Suspending user application\n"
              "srv undo c1 spawnthaw echo resumed >> resumed.txt\n"
              "srv undo c1 # freeze\n"
              "c1 spawn echo suspended >> suspended.txt\n"
              "srv undo srv delay 1\n"
              "c2 delay 100000\n"
              "srv undo srv delay 2\n"
              "c1 delay 1\n"
              "srv status Continuing user application\n"
              "c1 spawnwait echo resumed >> resumed.txt\n"
              "srv undo c1 # thaw\n");
    request("script stor1_s");
    ASSERT_TRUE(c2.wait_for("executing: srv c2 delay 100000")) << c2.log() << srv->log();

    srv->signal(SIGTERM);
    ASSERT_TRUE(test::eventually([&] { return !srv->running(); })) << srv->log();
    EXPECT_EQ(srv->stop(), 0);
    const std::string log = srv->log();
    EXPECT_NE(log.find("stop requested: stor1_s ends at line 7 (c2 delay 100000)"), std::string::npos) << log;
    EXPECT_NE(log.find("executing: script srv monitor job failure_service stopping - application resumed"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("executing: script c1 delay 1 \n"), std::string::npos) << log;  // no new line started
    EXPECT_EQ(test::read_file(jobs("zov0.sta")), "Job error: Script error: service stopping - application resumed\n");
    // The resume reached its node before the node link went down.
    EXPECT_EQ(c1.count("executing: srv c1 spawnwait echo resumed >> resumed.txt"), 1) << c1.log();
    EXPECT_EQ(test::read_file(c1.installation().bin() + "resumed.txt"), "resumed\n");
    EXPECT_LT(log.find("application resumed: c1 spawnwait"), log.find("outer_thread cleanup")) << log;
    // The undo is offered: the parked job and the undo script stay.
    EXPECT_TRUE(test::file_exists(jobs("stor1_s.zox")));
    const std::string undo = test::read_file(jobs("undo_stor1_s.zov"));
    EXPECT_NE(undo.find("srv delay 1\n"), std::string::npos) << undo;
    EXPECT_EQ(undo.find("srv delay 2\n"), std::string::npos) << undo;

    ASSERT_TRUE(srv->start()) << srv->output();
    EXPECT_NE(srv->log().find("job stor1_s was cut short by a stop of the service at line 7 (c2 delay 100000); "
                              "its undo job undo_stor1_s is offered"),
              std::string::npos)
        << srv->log();
    ASSERT_TRUE(c1.wait_for(greeting, 2)) << c1.log();
    request("script undo_stor1_s");
    EXPECT_EQ(status(), "Job complete!\n") << srv->log();
    EXPECT_EQ(test::read_file(c1.installation().bin() + "resumed.txt"), "resumed\n");  // resumed once
    EXPECT_TRUE(test::file_exists(jobs("stor1_s.zov")));
}

// c1 dies while it carries out its line: the job waits the grace that
// zov.ini gives a lost node to come back and report, then fails naming it,
// instead of waiting out the line's whole limit.
TEST_F(JobEnd, ANodeLostDuringItsLineFailsTheJobOnceItsGraceIsOver) {
    start("lost_node_grace 1\n");
    write_job("stor1_l", "srv undo srv # agent_host srv Script undo_stor1_l\nc1 delay 100000\nc1 delay 1\n");
    request("script stor1_l");
    ASSERT_TRUE(c1.wait_for("executing: srv c1 delay 100000")) << c1.log() << srv->log();
    c1.kill();
    EXPECT_EQ(status(), "Job error: Script error: connection lost with c1\n") << srv->log();
    const std::string log = srv->log();
    EXPECT_NE(log.find("executing: script srv monitor job failure_connection lost with c1"), std::string::npos)
        << log;
    EXPECT_LT(log.find("Connection lost with c1"), log.find("monitor job failure_")) << log;
    EXPECT_EQ(log.find("executing: script c1 delay 1 \n"), std::string::npos) << log;
}

// c1 is restarted while the job waits for c2's line: it is greeted from
// inside that wait, so it carries the job's next line.
TEST_F(JobEnd, AClientBackDuringAJobIsGreetedAtOnceAndCarriesTheNextLine) {
    start();
    const std::string go = c2.installation().bin() + "go.fifo";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    write_job("stor1_b",
              "srv undo srv # agent_host srv Script undo_stor1_b\nc2 spawnwait cat go.fifo > /dev/null\nc1 delay 0\n");
    request("script stor1_b");
    ASSERT_TRUE(c2.wait_for("executing: srv c2 spawnwait cat go.fifo")) << c2.log() << srv->log();
    c1.kill();
    ASSERT_TRUE(srv->wait_for("Connection lost with c1")) << srv->log();
    ASSERT_TRUE(c1.start()) << c1.output();
    EXPECT_TRUE(c1.wait_for(greeting)) << c1.log() << srv->log();

    // c2's line ends once the test writes to the FIFO that it reads.
    int fd = -1;
    ASSERT_TRUE(test::eventually([&] { return (fd = open(go.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    close(fd);
    EXPECT_EQ(status(), "Job complete!\n") << srv->log();
    EXPECT_EQ(c1.count("executing: srv c1 delay 0"), 1) << c1.log();
}

}  // namespace
}  // namespace zov
