// The controller commands of scripts on a simulated array, run as the agent
// host's executor runs them: cli with its busy retry, preferonline,
// waitnormal's progress and time limit, capture and restore of policies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "core/run_state.h"
#include "net/client_socket.h"
#include "nodelink/link_state.h"
#include "platform/clock.h"
#include "scripts/command_executor.h"
#include "scripts/command_line.h"
#include "scripts/controller_commands.h"
#include "scripts/saved_policies.h"
#include "scripts/script_state.h"
#include "storage/storage_state.h"
#include "support/test_support.h"

namespace zov {
namespace {

using namespace std::chrono_literals;

// A whole second is 10 ms here, so that copies of the simulated array (at
// its own scaled time) progress between polls.
class TenMillisecondClock : public platform::Clock {
public:
    void sleep_seconds(int seconds) override {
        slept.push_back(seconds);
        std::this_thread::sleep_for(seconds * 10ms);
    }
    std::vector<int> slept;
};

class ControllerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_clock(&clock);
        const std::string scenario = test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/jobs/scenarios/every_kind.scn");
        san = std::make_unique<test::SimulatedSan>(dir / "sim", scenario, std::vector<std::string>{"stor1"});
        ASSERT_TRUE(san->start()) << san->output();
        for (const auto& [key, value] : san->env()) {
            if (key != "ZOV_SAN_DIR") setenv(key.c_str(), value.c_str(), 1);
        }
        program_dir = dir.path() + "/bin/";
        std::filesystem::create_directories(program_dir);
        std::filesystem::copy_file(std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt",
                                   program_dir + "shoThisRules.txt");
        log_path = dir / "zov1.log";
        host_name = "stor1";
        subsystem_name = "sub5";
        is_server = true;
        trace_enabled = false;
        multibus = false;
        reset_node_link_state();
        session = std::make_unique<AgentSession>(host_name, san->agent_dir(), 2, false, 5);
        parser = std::make_unique<CliParser>(program_dir, "show this");
        agent_seen = session->logged_in();
        ASSERT_TRUE(agent_seen);
        bool connected = false;
        link = std::make_unique<ClientSocket>("", "fake", connected, false, 1);
    }
    void TearDown() override {
        session.reset();
        for (const char* name : {"ZOV_SERVICES_FILE", "ZOV_HOSTS_FILE", "ZOV_TIME_SCALE"}) unsetenv(name);
        platform::set_clock(nullptr);
        agent_seen = false;
        multibus = false;
    }

    // Runs `line` ("origin stor1 command ...") through the executor.
    std::string run(const std::string& line) {
        int reply_kind = 0, timeout = 0;
        std::string answer;
        EXPECT_EQ(execute_command(*link, *parser, *session, line, reply_kind, timeout, answer), ran_here);
        return answer;
    }
    std::string show(const std::string& name) { return san->cli("show " + name); }

    TenMillisecondClock clock;
    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<AgentSession> session;
    std::unique_ptr<CliParser> parser;
    std::unique_ptr<ClientSocket> link;
};

TEST_F(ControllerCommands, CliRunsTheCommandAndRetriesABusyControllerAfterAnInit) {
    EXPECT_EQ(run("script stor1 cli set d1 nowriteback_cache"), "");
    EXPECT_NE(show("d1").find("NOWRITEBACK_CACHE"), std::string::npos);
    EXPECT_EQ(last_cli_command, "set d1 nowriteback_cache");
    EXPECT_EQ(run("script stor1 cli del d99").rfind("CLI cmd error: Error 2000", 0), 0);
    EXPECT_EQ(last_cli_command, "del d99");

    // Busy after an init: the init again, then the command once more.
    EXPECT_EQ(run("script stor1 cli init disk40000"), "");
    san->cli("sim fault \"set d1\" 8020");
    EXPECT_EQ(run("script stor1 cli set d1 writeback_cache"), "");
    EXPECT_NE(show("d1").find(" WRITEBACK_CACHE"), std::string::npos);
    // Busy after anything else is an error.
    san->cli("sim fault \"set d1\" 8020");
    EXPECT_EQ(run("script stor1 cli set d1 nowriteback_cache").rfind("CLI cmd error: Error 8020", 0), 0);
}

// Every failure of a controller line says what was sent and what the
// controller or the agent answered, never a bare code.
TEST_F(ControllerCommands, FailureTextsNameTheCommandAndTheAnswer) {
    ASSERT_EQ(run("script stor1 capture policy m2"), "");
    struct Case {
        const char* fault;
        const char* line;
        const char* answer;
    } cases[] = {
        {"sim fault \"show m2\" 8020", "script stor1 capture policy m2",
         "capture policy of M2: CLI cmd error: Error 8020: Controller busy, command not executed, try again (show M2)"},
        {"sim fault agent \"show m2\" 3", "script stor1 capture policy m2",
         "capture policy of M2: CLI cmd error: ScsiExecCli: pass-through to the controller failed, SCSI status 0x02 "
         "(show M2)"},
        {"sim fault \"set m2\" 8020", "script stor1 restore policy",
         "restore policy: CLI cmd error: Error 8020: Controller busy, command not executed, try again (set M2 policy=best_perf)"},
        {"sim fault empty \"set d1\"", "script stor1 cli set d1 writeback_cache",
         "CLI cmd error: the agent's answer was empty (set d1 writeback_cache)"},
        {"sim fault \"show m2\" 8020", "script stor1 waitnormal m2 45 50000",
         "CLI cmd error: Error 8020: Controller busy, command not executed, try again (show M2)"},
    };
    for (const Case& c : cases) {
        san->cli(c.fault);
        EXPECT_EQ(run(c.line), c.answer) << c.fault;
        san->cli("sim fault clear");
    }
}

TEST_F(ControllerCommands, PreferonlineSetsThePathOnlyWhereItDiffers) {
    EXPECT_EQ(run("script stor1 preferonline d1"), "");  // no multibus failover: nothing to do
    EXPECT_NE(show("d1").find("NOPREFERRED_PATH"), std::string::npos);

    multibus = true;
    snapset_prefer = "ALWAYS";
    last_cli_command = "none";
    EXPECT_EQ(run("script stor1 preferonline d1"), "");
    EXPECT_EQ(last_cli_command, "set d1 prefer=this");
    EXPECT_NE(show("d1").find("PREFERRED_PATH = THIS_CONTROLLER"), std::string::npos);
    last_cli_command = "none";
    EXPECT_EQ(run("script stor1 preferonline d1"), "");  // online to this and preferred to it: only the show
    EXPECT_EQ(last_cli_command, "none");
}

TEST_F(ControllerCommands, WaitnormalShowsTheCopyProgressUntilTheMirrorIsNormal) {
    percent_done = 7;
    EXPECT_EQ(run("script stor1 waitnormal m2 45 50000"), "");  // normal already
    EXPECT_EQ(percent_done, 100);

    // A new member copying for about a second of real time.
    san->cli("sim rate 1000");
    for (const char* command : {"set m2 nopolicy", "set m2 members=3", "set m2 replace=disk40000"}) {
        ASSERT_EQ(run(std::string("script stor1 cli ") + command), "") << command;
    }
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        monitor_state_array = "state[0] = 'clone initiated_0'\nstate[1] = 'clone initiated_0'\n";
    }
    EXPECT_EQ(run("srv stor1 waitnormal m2 1 5000"), "");
    EXPECT_EQ(percent_done, 100);
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_TRUE(std::regex_search(monitor_progress, std::regex("^[1-9][0-9]?% copied"))) << monitor_progress;
        EXPECT_TRUE(std::regex_match(monitor_state_array,
                                     std::regex("state\\[0\\] = 'clone initiated_([1-9][0-9]?)'\n"
                                                "state\\[1\\] = 'clone initiated_\\1'\n")))
            << monitor_state_array;
    }
    // Each percentage went to the origin as well.
    bool reported = false;
    for (const std::string& body : outbox) reported = reported || body.find("stor1 srv percent ") == 0;
    EXPECT_TRUE(reported);

    // A copy that never ends reaches the time limit.
    san->cli("sim rate 0");
    ASSERT_EQ(run("script stor1 cli set m2 members=4"), "");
    ASSERT_EQ(run("script stor1 cli set m2 replace=disk40100"), "");
    EXPECT_EQ(run("script stor1 waitnormal m2 2 9"), "waitnormal timeout");
    EXPECT_EQ(run("script stor1 waitnormal d1 2 9"), "mirror D1 in unexpected state ONLINE");

    // zov.ini's copy_look_seconds looks more often than the line says,
    // within the same time limit.
    copy_look_seconds = 3;
    clock.slept.clear();
    EXPECT_EQ(run("script stor1 waitnormal m2 45 9"), "waitnormal timeout");
    copy_look_seconds = 0;
    EXPECT_EQ(std::count(clock.slept.begin(), clock.slept.end(), 3), 3);
    EXPECT_EQ(std::count(clock.slept.begin(), clock.slept.end(), 45), 0);
}

// A job's saved policy waits for its own undo: another job's runs, clean
// ends and erases leave it alone.
TEST_F(ControllerCommands, AJobsSavedPoliciesOutliveTheRunsOfOtherJobs) {
    EXPECT_EQ(run("script stor1 capture erase stor1_a"), "");
    EXPECT_EQ(run("script stor1 capture policy m2 stor1_a"), "");  // best_perf
    ASSERT_EQ(run("script stor1 cli set m2 nopolicy"), "");        // job a fails here
    EXPECT_EQ(run("script stor1 capture erase stor1_b"), "");       // job b runs
    EXPECT_EQ(run("script stor1 capture policy m3 stor1_b"), "");
    EXPECT_EQ(run("script stor1 restore policy stor1_b"), "");
    forget_policies("stor1_B");  // job b ended whole
    EXPECT_EQ(test::read_file(policy_file_path()), "M2 best_perf stor1_a\n");
    EXPECT_EQ(run("script stor1 restore policy stor1_a"), "");  // a's undo
    EXPECT_NE(show("m2").find("BEST_PERFORMANCE"), std::string::npos) << show("m2");
}

// A unit a job keeps (a peer copy, a snapshot's source) gets back the
// access and the preferred path it had before the job changed them.
TEST_F(ControllerCommands, AUnitsAccessAndPreferredPathArePutBackAsTheyWere) {
    san->cli("sim connection HOSTA1 os=WINNT controller=this port=1 offset=0 adapter=10000000C920A7DB");
    struct Case {
        std::vector<const char*> before;  // how the unit stands before the job
        const char* change;               // what the job does to it
        const char* kind;
    } cases[] = {
        {{}, "set d1 disable_access=all", "access"},  // access to all
        {{"set d1 disable_access=all"}, "set d1 enable_access=all", "access"},
        {{"set d1 disable_access=all", "set d1 enable_access=hosta1"}, "set d1 disable_access=all", "access"},
        {{}, "set d1 prefer=other", "prefer"},  // no preferred path
        {{"set d1 prefer=this"}, "set d1 prefer=other", "prefer"},
    };
    for (const Case& c : cases) {
        for (const char* command : c.before) ASSERT_EQ(run(std::string("script stor1 cli ") + command), "") << command;
        const std::string before = show("d1");
        ASSERT_EQ(run(std::string("script stor1 capture ") + c.kind + " d1 stor1_k"), "") << c.change;
        ASSERT_EQ(run(std::string("script stor1 cli ") + c.change), "") << c.change;
        ASSERT_NE(show("d1"), before) << c.change;
        EXPECT_EQ(run(std::string("script stor1 restore ") + c.kind + " d1 stor1_k"), "") << c.change;
        EXPECT_EQ(show("d1"), before) << c.change;
        forget_policies("stor1_k");
        run("script stor1 cli set d1 enable_access=all");
        run("script stor1 cli set d1 prefer=this");
        run("script stor1 cli set d1 nopreferred_path");
    }
    // Nothing saved for the job: nothing to put back.
    ASSERT_EQ(run("script stor1 cli set d1 disable_access=all"), "");
    const std::string changed = show("d1");
    EXPECT_EQ(run("script stor1 restore access d1 stor1_other"), "");
    EXPECT_EQ(show("d1"), changed);
}

TEST_F(ControllerCommands, CaptureAndRestorePutThePoliciesBack) {
    ASSERT_EQ(run("script stor1 cli set m3 policy=best_fit"), "");
    test::write_file(policy_file_path(), "old\n");
    EXPECT_EQ(run("script stor1 capture erase"), "");
    EXPECT_FALSE(test::file_exists(policy_file_path()));
    for (const char* container : {"m2", "m3", "s4"}) {
        EXPECT_EQ(run(std::string("script stor1 capture policy ") + container), "") << container;
    }
    EXPECT_EQ(test::read_file(policy_file_path()), "M2 best_perf\nM3 best_fit\nS4 nopolicy\n");

    ASSERT_EQ(run("script stor1 cli set m2 nopolicy"), "");
    ASSERT_EQ(run("script stor1 cli set m3 nopolicy"), "");
    test::write_file(policy_file_path(), "M2 best_perf\nM3 best_fit\n");
    EXPECT_EQ(run("script stor1 restore policy"), "");
    EXPECT_NE(show("m2").find("BEST_PERFORMANCE"), std::string::npos);
    EXPECT_NE(show("m3").find("BEST_FIT"), std::string::npos);

    test::write_file(policy_file_path(), "M2 nopolicy\n");  // restored as "set M2 nopolicy"
    EXPECT_EQ(run("script stor1 restore policy"), "");
    EXPECT_NE(show("m2").find("NOPOLICY"), std::string::npos);

    std::remove(policy_file_path().c_str());
    EXPECT_EQ(run("script stor1 restore policy"), "");  // nothing captured: nothing to do
    // A capture whose answer never came records nothing, so the undo's
    // restore cannot switch off a policy it never read.
    san->cli("sim fault agent \"show m2\" always");
    EXPECT_NE(run("script stor1 capture policy m2"), "");
    EXPECT_EQ(test::read_file(policy_file_path()), "");
    san->cli("sim fault clear");
    std::remove(policy_file_path().c_str());
    agent_seen = false;
    EXPECT_EQ(run("script stor1 capture policy m2"), "");
    EXPECT_FALSE(test::file_exists(policy_file_path()));
}

}  // namespace
}  // namespace zov
