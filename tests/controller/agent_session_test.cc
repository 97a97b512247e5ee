#include "controller/agent_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "controller/fake_agent.h"
#include "controller/password_digest.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

using test::AgentReply;

class AgentSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "hosts", "127.0.0.1 stor1\n");
        setenv("ZOV_HOSTS_FILE", (dir / "hosts").c_str(), 1);
    }
    void TearDown() override { unsetenv("ZOV_HOSTS_FILE"); }

    std::string agent_dir() const { return dir / "agent"; }

    test::TempDir dir;
    test::RecordingClock clock;
    test::FakeAgent agent{dir.path()};
};

TEST_F(AgentSessionTest, LoginOutcomes) {
    struct Case {
        const char* name;
        int authorised;
        unsigned long challenge;
        std::string greeting;
        int level;
        const char* password_file;  // nullptr: no file
        bool logged_in;
        std::string printed;
        std::vector<std::string> proofs;  // what the agent received
    } cases[] = {
        {"right password at level 2", 2, 305419896, "", 2, "agent\nconfig\nSecret7 trailing words\n",
         true, "", {"2 " + password_digest("Secret7", 305419896)}},
        {"wrong password", 2, 7, "", 2, "a\nb\nWrong\n", false,
         "unexpected from agent: Validation failed: bad proof\n", {"2 " + password_digest("Wrong", 7)}},
        {"level 1 needs no password", 2, 7, "", 1, nullptr, true, "", {"1 NOPWD"}},
        {"level 2 asked, level 1 authorised", 1, 7, "", 2, "a\nb\nSecret7\n", false,
         "from agent: requested level less than authorized\n", {}},
        {"password file of two lines", 2, 7, "", 2, "a\nSecret7\n", false, "no ZARN password found\n", {}},
        {"password longer than 16", 2, 7, "", 2, "a\nb\n12345678901234567\n", false,
         "ZARN password longer than 16 characters\n", {}},
        {"challenge 0", 2, 0, "", 2, "a\nb\nSecret7\n", false, "unusable challenge from agent\n", {}},
        {"greeting of another form", 2, 7, "HELLO there<EoM>", 2, "a\nb\nSecret7\n", false,
         "unexpected from agent: HELLO there\n", {}},
        {"level 0", 2, 7, "", 0, "a\nb\nSecret7\n", false, "illegal value for agent command level\n", {}},
    };
    agent.on_request = [](const std::string&) { return AgentReply{"<EoM>"}; };
    agent.start();
    for (const Case& c : cases) {
        agent.authorised_level = c.authorised;
        agent.challenge = c.challenge;
        agent.greeting = c.greeting;
        std::filesystem::remove_all(agent_dir());
        if (c.password_file != nullptr) test::write_password_file(agent_dir(), c.password_file);
        const std::size_t proofs_before = agent.logins().size();
        testing::internal::CaptureStdout();
        std::string printed;
        {
            AgentSession session("stor1", agent_dir(), c.level, true, 1);
            printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(session.logged_in(), c.logged_in) << c.name;
        }
        EXPECT_EQ(printed, c.printed) << c.name;
        EXPECT_EQ(printed.find("Secret7"), std::string::npos) << c.name;
        std::vector<std::string> proofs = agent.logins();
        proofs.erase(proofs.begin(), proofs.begin() + static_cast<long>(proofs_before));
        EXPECT_EQ(proofs, c.proofs) << c.name;
    }
}

TEST_F(AgentSessionTest, MissingPasswordFileIsRetriedFiveTimesThenReported) {
    agent.start();
    testing::internal::CaptureStdout();
    AgentSession session("stor1", agent_dir(), 2, true, 1);
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += "file open retry ZARN kelpa.cfg\n";
    expected += "Could not open kelpa.cfg from " + agent_dir() + "/bin/kelpa.cfg\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_FALSE(session.logged_in());
    EXPECT_EQ(clock.waits(), std::vector<int>(5, 1));
    EXPECT_TRUE(agent.logins().empty());
}

TEST_F(AgentSessionTest, QuietWithoutVerboseAndNoExchangeWithoutAgentDir) {
    test::write_password_file(agent_dir(), "a\nb\nWrong\n");
    agent.start();
    testing::internal::CaptureStdout();
    {
        AgentSession refused("stor1", agent_dir(), 2, false, 1);
        EXPECT_FALSE(refused.logged_in());
    }
    {
        AgentSession no_dir("stor1", "", 2, false, 1);
        EXPECT_FALSE(no_dir.logged_in());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(test::eventually([&] { return agent.connections() == 2; }));
    EXPECT_EQ(agent.logins().size(), 1u);  // the session without a directory sent nothing
}

TEST_F(AgentSessionTest, RepliesSplitOverReceivesAreJoinedUntilTheMarker) {
    test::write_password_file(agent_dir(), "a\nb\nSecret7\n");
    const std::string listing = std::string(5000, 'u') + "\r\nlast line\r\n";
    agent.on_request = [&](const std::string& request) -> AgentReply {
        if (request == "small pieces") return {"Unit  D1  disk100\r\n<EoM>", 3};
        if (request == "marker inside") return {"before<EoM>after", 0};
        if (request == "long") return {listing + "<EoM>", 1700};
        return {"<EoM>", 0};
    };
    agent.start();
    AgentSession session("stor1", agent_dir(), 2, false, 1);
    ASSERT_TRUE(session.logged_in());
    std::string answer;
    session.request("small pieces", answer);
    EXPECT_EQ(answer, "Unit  D1  disk100\r\n");
    session.request("marker inside", answer);
    EXPECT_EQ(answer, "beforeafter");
    session.request("long", answer);
    EXPECT_EQ(answer, listing);
    session.request("empty", answer);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(agent.requests(),
              (std::vector<std::string>{"small pieces", "marker inside", "long", "empty"}));
}

TEST_F(AgentSessionTest, ADeadAgentAnswersNoResponseFromNowOn) {
    test::write_password_file(agent_dir(), "a\nb\nSecret7\n");
    agent.on_request = [](const std::string& request) -> AgentReply {
        if (request == "hang up") return {"", 0, true};
        return {"<EoM>", 0};
    };
    agent.start();
    AgentSession session("stor1", agent_dir(), 2, false, 1);
    ASSERT_TRUE(session.logged_in());
    std::string answer;
    session.request("hang up", answer);
    EXPECT_EQ(answer, "no response from agent");
    session.request("again", answer);
    EXPECT_EQ(answer, "no response from agent");
}

TEST_F(AgentSessionTest, NoAgentListeningMeansNotLoggedIn) {
    agent.kill();
    test::write_password_file(agent_dir(), "a\nb\nSecret7\n");
    AgentSession session("stor1", agent_dir(), 2, false, 1);
    EXPECT_FALSE(session.logged_in());
    std::string answer;
    session.request("200|sub|show this", answer);
    EXPECT_EQ(answer, "no response from agent");
}

}  // namespace
}  // namespace zov
