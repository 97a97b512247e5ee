// The external command file of running nodes: another program writes one
// command into jobs/zov0.ext, the node runs it within a pass or two and
// leaves the outcome in jobs/zov0.sta.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.h"

namespace zov {
namespace {

class ExternalCommand : public ::testing::Test {
protected:
    // Writes the request in one step (the node reads whatever the file holds
    // when it looks) and returns the status the node leaves for it.
    static std::string run_request(test::Node& node, const std::string& request) {
        const std::string stem = node.installation().bin() + "jobs/zov0";
        test::write_file(stem + ".new", request);
        std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
        // The old status goes first, then the request file (moved away to
        // run), the new status last: the old status is never taken for it.
        test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); });
        return test::read_file(stem + ".sta");
    }

    test::TempDir dir;
    test::NodeNetwork network{dir.path(), {"srv", "c1"}};
    test::Node srv{network, "srv", "server srv\nstor1 srv none\nnoupdateservices\n"};
    test::Node c1{network, "c1", "server srv\nnoupdateservices\n"};
};

TEST_F(ExternalCommand, EachRequestIsRunOnceAndAnsweredInTheStatusFile) {
    ASSERT_TRUE(srv.start()) << srv.output();
    ASSERT_TRUE(c1.start()) << c1.output();
    ASSERT_TRUE(c1.wait_for("clientstart")) << c1.log();  // a client serves the file only while connected

    struct Case {
        const char* name;
        test::Node* node;
        std::string request, status, executed;
    } cases[] = {
        {"plain command", &srv, "delay 0\n", "Job complete!\n", "external command: srv srv delay 0"},
        {"upper case, no line feed", &srv, "DELAY 1", "Job complete!\n", "external command: srv srv delay 1"},
        {"CR LF, only the first line", &srv, "bomb\r\ndelay 0\r\n", "Job error: script bombed\n",
         "external command: srv srv bomb"},
        {"job name leaving the jobs directory", &srv, "script ../../bin/zov\n",
         "Job error: Script error: invalid job name: ../../bin/zov\n", "external command: srv srv script ../../bin/zov"},
        {"empty request", &srv, "", "Job complete!\n", "deleting:"},
        {"failing command on a client", &c1, "bomb\n", "Job error: script bombed\n", "external command: c1 c1 bomb"},
        {"command done on a client", &c1, "delay 0\n", "Job complete!\n", "external command: c1 c1 delay 0"},
        {"job on a client", &c1, "script stor1_a\n", "Job error: Script error: we are an ZOV Client, not a Server\n",
         "external command: c1 c1 script stor1_a"},
    };
    for (const Case& c : cases) {
        const int before = c.node->count(c.executed);
        EXPECT_EQ(run_request(*c.node, c.request), c.status) << c.name << "\n" << c.node->log();
        EXPECT_EQ(c.node->count(c.executed), before + 1) << c.name << "\n" << c.node->log();
    }
    EXPECT_EQ(srv.count("zov0.ext exists"), 5);  // each request once
    EXPECT_EQ(c1.count("zov0.ext exists"), 3);
    EXPECT_TRUE(srv.running());
    EXPECT_TRUE(c1.running());
}

TEST_F(ExternalCommand, ARequestCutShortByACrashIsAnsweredAfterTheRestartAndNotRunAgain) {
    ASSERT_TRUE(srv.start()) << srv.output();
    const std::string stem = srv.installation().bin() + "jobs/zov0";
    test::write_file(stem + ".ext", "delay 100000\n");  // runs until the crash
    ASSERT_TRUE(srv.wait_for("external command: srv srv delay 100000")) << srv.log();
    srv.kill();
    ASSERT_TRUE(srv.start()) << srv.output();
    // Answered before the node is ready.
    EXPECT_EQ(test::read_file(stem + ".sta"),
              "Job error: request cut short by a restart, not run again: delay 100000\n");
    EXPECT_EQ(srv.count("Job error: request cut short by a restart, not run again: delay 100000"), 1) << srv.log();
    EXPECT_EQ(run_request(srv, "delay 0\n"), "Job complete!\n");  // the next request runs as usual
    EXPECT_EQ(srv.count("external command: srv srv delay 100000"), 0) << srv.log();
}

}  // namespace
}  // namespace zov
