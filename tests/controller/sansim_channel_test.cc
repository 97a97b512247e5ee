// The agent session and run_cli_command against a real simulated SAN
// (sansim serve) on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "controller/cli_command.h"
#include "controller/controller_state.h"
#include "controller/fake_agent.h"
#include "core/run_state.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

// 128 disks on ports 1-6, each initialised and given a unit D1..D128 (D0 is
// the command console LUN).
std::string scenario_of_128_units() {
    std::string text = "sim subsystem SUB7\n";
    for (int i = 0; i < 128; ++i) {
        char disk[16];
        std::snprintf(disk, sizeof disk, "DISK%d%02d%02d", 1 + i % 6, (i / 6) % 16, i / 96);
        text += std::string("sim disk ") + disk + " 100000\ninit " + disk + "\nadd unit D" +
                std::to_string(i + 1) + " " + disk + "\n";
    }
    return text;
}

const char* const small_scenario =
    "sim subsystem SUB7\n"
    "sim controller this serial=ZG10000001 firmware=V86P-0\n"
    "sim controller other serial=ZG10000002 firmware=V86P-0\n"
    "sim disk DISK10000 100000\n"
    "sim disk DISK20000 100000\n"
    "init DISK10000\n"
    "add unit D1 DISK10000\n";

class SansimChannel : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "services", "kelpd  " + std::to_string(test::free_port()) + "/tcp\n");
        test::write_file(dir / "hosts", "127.0.0.1 stor1\n");
        setenv("ZOV_SERVICES_FILE", (dir / "services").c_str(), 1);
        setenv("ZOV_HOSTS_FILE", (dir / "hosts").c_str(), 1);
        setenv("ZOV_TIME_SCALE", "0.01", 1);
        std::filesystem::create_directories(dir / "bin");
        const std::string rules = std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt";
        if (test::file_exists(rules)) {
            std::filesystem::copy_file(rules, dir / "bin/shoThisRules.txt");
        } else {
            test::write_file(dir / "bin/shoThisRules.txt", "show units\nend\n");
        }
        log_path = dir / "zov1.log";
        subsystem_name = "SUB7";
        storage_changed = false;
    }
    void TearDown() override {
        sansim.reset();
        unsetenv("ZOV_SERVICES_FILE");
        unsetenv("ZOV_HOSTS_FILE");
        unsetenv("ZOV_TIME_SCALE");
        log_path.clear();
        subsystem_name.clear();
    }

    void start(const std::string& scenario) {
        test::write_file(dir / "scenario.scn", scenario);
        sansim = std::make_unique<test::Process>(
            std::vector<std::string>{test::built_program("sansim"), "serve", "--dir", san(), "--scenario",
                                     dir / "scenario.scn"},
            std::map<std::string, std::string>{}, dir / "sansim.out");
        ASSERT_TRUE(test::eventually(
            [&] { return sansim->output().find("agent listening on port") != std::string::npos; }))
            << sansim->output();
    }

    // What the array itself says, past the agent.
    std::string array_answer(const std::string& command) {
        std::string out;
        test::run_program({test::built_program("sansim"), "cli", san(), command}, &out);
        return out;
    }

    std::string san() const { return dir / "san"; }
    std::string agent_dir() const { return dir / "san/agent"; }

    test::TempDir dir;
    test::RecordingClock clock;
    std::unique_ptr<test::Process> sansim;
};

TEST_F(SansimChannel, LoginWithTheAgentsPasswordFileAndRefusals) {
    start(small_scenario);
    test::write_password_file(dir / "wrong", "a\nb\nNotThePassword\n");
    test::write_password_file(dir / "short", "zarn agent\nsettings\n");
    struct Case {
        const char* name;
        std::string agent_dir;
        int level;
        bool logged_in;
        std::string printed;  // its beginning
    } cases[] = {
        {"level 2, right password", agent_dir(), 2, true, ""},
        {"level 1", agent_dir(), 1, true, ""},
        {"wrong password", dir / "wrong", 2, false, "unexpected from agent: Validation failed"},
        {"password file of fewer than three lines", dir / "short", 2, false, "no ZARN password found\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        AgentSession session("stor1", c.agent_dir, c.level, true, 1);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(session.logged_in(), c.logged_in) << c.name;
        EXPECT_EQ(printed.substr(0, c.printed.size()), c.printed) << c.name << ": " << printed;
        if (c.printed.empty()) {
            EXPECT_EQ(printed, "") << c.name;
        }
    }

    // An agent that authorises level 1 only refuses level 2 before any password.
    array_answer("sim agent level=1");
    testing::internal::CaptureStdout();
    AgentSession refused("stor1", dir / "short", 2, true, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "from agent: requested level less than authorized\n");
    EXPECT_FALSE(refused.logged_in());
    AgentSession level_one("stor1", agent_dir(), 1, false, 1);
    EXPECT_TRUE(level_one.logged_in());
}

class SansimCommands : public SansimChannel {
protected:
    void SetUp() override {
        SansimChannel::SetUp();
        start(small_scenario);
        session = std::make_unique<AgentSession>("stor1", agent_dir(), 2, false, 1);
        ASSERT_TRUE(session->logged_in());
    }
    void TearDown() override {
        session.reset();
        SansimChannel::TearDown();
    }
    void run(const std::string& command) { run_cli_command(parser, *session, command, answer, error); }

    CliParser parser{dir / "bin/", ""};
    std::unique_ptr<AgentSession> session;
    std::string answer;
    std::string error;
};

TEST_F(SansimCommands, ChangingAndShowCommands) {
    run("add unit D2 DISK!u!20000");  // not a name the array knows
    EXPECT_NE(error, "");
    EXPECT_TRUE(storage_changed);

    storage_changed = false;
    run("init DISK20000");
    EXPECT_EQ(error, "") << answer;
    run("add unit D2 DISK20000");
    EXPECT_EQ(error, "") << answer;
    EXPECT_TRUE(storage_changed);

    run("show units");
    EXPECT_EQ(error, "") << answer;
    EXPECT_NE(answer.find("D2 DISK20000"), std::string::npos) << answer;  // cleaned: one blank
    EXPECT_EQ(answer.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(array_answer("show units").find("DISK20000"), std::string::npos);

    run("show D99");
    EXPECT_NE(error, "");
    EXPECT_EQ(error.substr(0, 5), "Error") << error;
}

TEST_F(SansimCommands, AgentErrorsAreRetriedThreeTimesThenXcli) {
    array_answer("sim fault agent show 3");
    run("show units");
    EXPECT_EQ(error, "XCLI");
    EXPECT_EQ(parser.status, "XCLI");
    EXPECT_EQ(clock.waits(), (std::vector<int>{2, 2}));
    EXPECT_NE(test::read_file(log_path).find("Agent error:ScsiExecCli"), std::string::npos);

    // Two failures leave the third attempt to succeed.
    array_answer("sim fault agent show 2");
    run("show units");
    EXPECT_EQ(error, "") << answer;
    EXPECT_NE(answer.find("D1"), std::string::npos);
    EXPECT_EQ(clock.waits().size(), 4u);
}

TEST_F(SansimCommands, AKilledAgentGivesNoResponseUntilItIsBack) {
    run("show units");
    ASSERT_EQ(error, "");
    sansim->signal(SIGKILL);
    sansim->wait();
    run("show units");
    EXPECT_EQ(error, "no response from agent");
    run("show this");
    EXPECT_EQ(error, "no response from agent");

    // Restarted on the same state, the agent is found by the same session.
    std::filesystem::remove(dir / "sansim.out");
    start(small_scenario);
    run("show this");
    EXPECT_EQ(error, "") << answer;
    EXPECT_NE(answer.find("ZG10000001"), std::string::npos) << answer;
    EXPECT_EQ(test::occurrences(test::read_file(log_path), "agent session re-opened"), 1);
    run("show units");
    EXPECT_EQ(error, "") << answer;
}

TEST_F(SansimChannel, ALongListingArrivesOverSeveralReceives) {
    start(scenario_of_128_units());
    AgentSession session("stor1", agent_dir(), 2, false, 1);
    ASSERT_TRUE(session.logged_in());
    std::string reply;
    session.request("200|SUB7|show units full", reply);
    EXPECT_GT(reply.size(), 3 * ClientSocket::buffer_size);
    EXPECT_EQ(reply.find("<EoM>"), std::string::npos);
    for (const char* unit : {"D1 ", "D64 ", "D128 "}) {
        EXPECT_NE(reply.find(unit), std::string::npos) << unit;
    }
    EXPECT_EQ(reply, array_answer("show units full"));
}

}  // namespace
}  // namespace zov
