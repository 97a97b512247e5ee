#include "controller/cli_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "controller/controller_state.h"
#include "controller/fake_agent.h"
#include "core/run_state.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

using test::AgentReply;

class RunCliCommand : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "hosts", "127.0.0.1 stor1\n");
        setenv("ZOV_HOSTS_FILE", (dir / "hosts").c_str(), 1);
        test::write_password_file(dir / "agent", "a\nb\nSecret7\n");
        std::filesystem::create_directories(dir / "bin");
        // Rules that find no table body: these tests are about the channel,
        // so every "show units" answer parses to an empty table.
        test::write_file(dir / "bin/shoThisRules.txt", "show units\nfind NoSuchHeading\nend\n");
        log_path = dir / "zov1.log";
        subsystem_name = "sub7";
        storage_changed = false;
        agent.on_request = [this](const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            if (replies.empty()) return AgentReply{"<EoM>"};
            AgentReply reply = replies.front();
            replies.pop_front();
            return reply;
        };
        agent.start();
    }
    void TearDown() override {
        unsetenv("ZOV_HOSTS_FILE");
        log_path.clear();
        subsystem_name.clear();
    }

    struct Outcome {
        std::string answer;
        std::string error;
        std::vector<std::string> requests;
        std::vector<int> waits;
    };

    Outcome run(const std::string& command, std::vector<AgentReply> scripted) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            replies.assign(scripted.begin(), scripted.end());
        }
        const std::size_t requests_before = agent.requests().size();
        const std::size_t waits_before = clock.waits().size();
        AgentSession session("stor1", dir / "agent", 2, false, 1);
        EXPECT_TRUE(session.logged_in());
        Outcome outcome;
        run_cli_command(parser, session, command, outcome.answer, outcome.error);
        std::vector<std::string> requests = agent.requests();
        outcome.requests.assign(requests.begin() + static_cast<long>(requests_before), requests.end());
        std::vector<int> waits = clock.waits();
        outcome.waits.assign(waits.begin() + static_cast<long>(waits_before), waits.end());
        return outcome;
    }

    test::TempDir dir;
    test::RecordingClock clock;
    // The agent's thread uses these until the agent is destroyed: declared
    // before it, they outlive it.
    std::mutex mutex;
    std::deque<AgentReply> replies;
    test::FakeAgent agent{dir.path()};
    CliParser parser{dir / "bin/", ""};
};

TEST_F(RunCliCommand, OutcomesOfOneAttempt) {
    struct Case {
        const char* name;
        std::string command;
        std::string reply;
        std::string answer;
        std::string error;
    } cases[] = {
        {"a changing command is not parsed", "set D1 prefer=this",
         "\r\nWrite history log of   set D1\r\n<EoM>", "\r\nWrite history log of   set D1\r\n", ""},
        {"a show answer is cleaned", "show units",
         "LUN     Uses\r\n-------------\r\nD1      DISK100\r\n<EoM>", "LUN Uses-D1 DISK100", ""},
        {"a partition listing is read raw", "show D1", "Partition  1\r\n<EoM>", "Partition  1\r\n", ""},
        {"error 6070 is told apart", "show D9", "Error 6070: no such unit\r\n<EoM>",
         "Error 6070: no such unit", "6070"},
        {"error 8020 is told apart", "show D9", "Error 8020: busy\r\n<EoM>", "Error 8020: busy", "8020"},
        {"another error code gives the answer", "add unit D1 disk1", "Error 1234: in   use\r\n<EoM>",
         "Error 1234: in use", "Error 1234: in use"},
        {"a warning gives the answer", "show units", "WARNING  cache\r\n<EoM>", "WARNING cache",
         "WARNING cache"},
        {"an empty table gives the answer", "show units", "\r\nNo LUNs\r\n<EoM>", "No LUNs", "No LUNs"},
        {"a syntax error gives the answer", "frobnicate", "%Syntax error; syntax error\r\n<EoM>",
         "%Syntax error; syntax error", "%Syntax error; syntax error"},
        {"an empty answer is CLI_not_responding", "show units", "<EoM>", "", "CLI_not_responding"},
    };
    for (const Case& c : cases) {
        Outcome outcome = run(c.command, {{c.reply}});
        EXPECT_EQ(outcome.answer, c.answer) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(outcome.requests, std::vector<std::string>{"200|sub7|" + c.command}) << c.name;
        EXPECT_TRUE(outcome.waits.empty()) << c.name;
    }
}

TEST_F(RunCliCommand, AgentErrorsAreRetriedThreeTimesTwoSecondsApart) {
    const AgentReply scsi{"ScsiExecCli failed status 5\r\n<EoM>"};
    Outcome outcome = run("show units", {scsi, scsi, scsi});
    EXPECT_EQ(outcome.error, "XCLI");
    EXPECT_EQ(outcome.requests.size(), 3u);
    EXPECT_EQ(outcome.waits, (std::vector<int>{2, 2}));
    EXPECT_EQ(parser.status, "XCLI");
    const std::string log = test::read_file(log_path);
    EXPECT_NE(log.find("Agent error:ScsiExecCli failed status 5"), std::string::npos) << log;

    // One failure, then a good answer: the good answer counts.
    outcome = run("show units", {scsi, {"LUN Uses\r\n<EoM>"}});
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.answer, "LUN Uses");
    EXPECT_EQ(outcome.requests.size(), 2u);
    EXPECT_EQ(outcome.waits, std::vector<int>{2});
}

TEST_F(RunCliCommand, ParseFailuresAreRetriedAndReported) {
    // "Error" with no code behind it cannot be read as a status.
    const AgentReply cut{"---------------Error<EoM>"};
    Outcome outcome = run("show units", {cut, cut, cut});
    EXPECT_EQ(outcome.error, "-Error");
    EXPECT_EQ(outcome.requests.size(), 3u);
    EXPECT_EQ(outcome.waits, (std::vector<int>{2, 2}));
    EXPECT_NE(test::read_file(log_path).find("Parse failure on GD:---------------Error"),
              std::string::npos);
}

TEST_F(RunCliCommand, UnreadableRulesFileIsNotRetried) {
    std::filesystem::remove(dir / "bin/shoThisRules.txt");
    Outcome outcome = run("show units", {{"LUN Uses\r\n<EoM>"}});
    EXPECT_EQ(outcome.error, "XCLI");
    EXPECT_EQ(outcome.requests.size(), 1u);
    // Only the rules file's own attempts, a second apart; no second request.
    EXPECT_EQ(outcome.waits, std::vector<int>(9, 1));
    EXPECT_NE(test::read_file(log_path).find("Parse failure on GCR"), std::string::npos);
}

TEST_F(RunCliCommand, ALostAgentGivesNoResponse) {
    clock.on_wait(1, [this] { agent.kill(); });  // gone for good before the retry
    Outcome outcome = run("show units", {{"", 0, true}});
    EXPECT_EQ(outcome.error, "no response from agent");
    EXPECT_EQ(outcome.answer, "no response from agent");
    EXPECT_EQ(outcome.waits, (std::vector<int>{2, 2}));
    EXPECT_EQ(outcome.requests, std::vector<std::string>{"200|sub7|show units"});
}

TEST_F(RunCliCommand, AConnectionLostOnceIsReopenedForTheRetry) {
    Outcome outcome = run("show units", {{"", 0, true}, {"LUN Uses\r\n<EoM>"}});
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.waits, (std::vector<int>{2}));
    EXPECT_EQ(outcome.requests, (std::vector<std::string>{"200|sub7|show units", "200|sub7|show units"}));
    EXPECT_EQ(agent.connections(), 2);
    EXPECT_NE(test::read_file(log_path).find("agent session re-opened"), std::string::npos);
}

TEST_F(RunCliCommand, EscapesChangedFlagAndConnectionNames) {
    parser.connections[0].Name = "HOST_A&B";
    parser.connections[5].Name = std::string(20, '_');
    Outcome outcome = run("add unit D1 disk!u!100 !a!!U!x!A!   ", {{"<EoM>"}});
    EXPECT_EQ(outcome.requests, std::vector<std::string>{"200|sub7|add unit D1 disk_100 &_x&"});
    EXPECT_TRUE(storage_changed);
    EXPECT_NE(test::read_file(log_path).find(" add unit D1 disk_100 &_x&\n"), std::string::npos);
    EXPECT_EQ(parser.connections[0].Name, "HOST!u!A!a!B");
    EXPECT_EQ(parser.connections[5].Name.size(), 29u);  // cut to the field
    EXPECT_EQ(parser.connections[1].Name, "");

    storage_changed = false;
    run("show units", {{"LUN Uses\r\n<EoM>"}});
    EXPECT_FALSE(storage_changed);
    for (const char* changing : {"set D1 nopolicy", "del D1", "reduce disk1 add x"}) {
        storage_changed = false;
        run(changing, {{"<EoM>"}});
        EXPECT_TRUE(storage_changed) << changing;
    }
    EXPECT_EQ(parser.connections[0].Name, "HOST!u!A!a!B");  // escaped once only
}

TEST(PolicyWord, FromContainerAnswer) {
    EXPECT_EQ(policy_word("Switches: POLICY (for replacement) = BEST_FIT"), "best_fit");
    EXPECT_EQ(policy_word("POLICY = BEST_PERFORMANCE"), "best_perf");
    EXPECT_EQ(policy_word("BEST_PERFORMANCE BEST_FIT"), "best_fit");
    EXPECT_EQ(policy_word("NOPOLICY"), "nopolicy");
}

}  // namespace
}  // namespace zov
