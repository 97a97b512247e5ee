#include "controller/agent_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "controller/controller_state.h"
#include "controller/fake_agent.h"
#include "controller/password_digest.h"
#include "core/run_state.h"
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

TEST_F(AgentSessionTest, ALostConnectionIsReopenedWithAFreshLogin) {
    test::write_password_file(agent_dir(), "a\nb\nSecret7\n");
    agent.on_request = [](const std::string& request) -> AgentReply {
        if (request == "hang up") return {"", 0, true};
        return {"answered<EoM>", 0};
    };
    agent.start();
    log_path = dir / "zov1.log";
    AgentSession session("stor1", agent_dir(), 2, false, 1);
    ASSERT_TRUE(session.logged_in());
    std::string answer;
    session.request("hang up", answer);
    EXPECT_EQ(answer, "no response from agent");
    // The password is read again for each new login.
    test::write_password_file(agent_dir(), "a\nb\nWrong\n");
    session.request("again", answer);
    EXPECT_EQ(answer, "no response from agent");
    EXPECT_EQ(agent.logins().back(), "2 " + password_digest("Wrong", 305419896));
    test::write_password_file(agent_dir(), "a\nb\nSecret7\n");
    session.request("again", answer);
    EXPECT_EQ(answer, "answered");
    EXPECT_EQ(agent.logins().size(), 3u);
    session.request("once more", answer);
    EXPECT_EQ(answer, "answered");
    EXPECT_EQ(agent.connections(), 3);
    EXPECT_EQ(agent.requests(), (std::vector<std::string>{"hang up", "again", "once more"}));
    EXPECT_EQ(test::occurrences(test::read_file(log_path), "agent session re-opened"), 1);

    // An agent that is gone gives no response, without a wait, for as long
    // as it stays away.
    agent.kill();
    for (const char* request : {"after the end", "and again"}) {
        session.request(request, answer);
        EXPECT_EQ(answer, "no response from agent") << request;
    }
    EXPECT_TRUE(clock.waits().empty());
    log_path.clear();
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


// An agent that answers from a script and then falls silent: it sends
// script[0] on accepting, script[i] after the i-th message received, and
// after the last one keeps the connection open without a word until
// `guard` passes (so that a session that waits for ever fails the test
// rather than hanging it).
class SilentAgent {
public:
    SilentAgent(const std::string& services_file, std::vector<std::string> script)
        : script_(std::move(script)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_fd_, 5);
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        test::write_file(services_file, "kelpd  " + std::to_string(ntohs(address.sin_port)) + "/tcp\n");
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentAgent() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }

private:
    void serve() {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        char buffer[4096];
        for (std::size_t i = 0; i < script_.size(); ++i) {
            if (i > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            ::send(fd, script_[i].data(), script_[i].size(), MSG_NOSIGNAL);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(8), [this] { return done_; });
        ::close(fd);
    }

    std::vector<std::string> script_;
    int listen_fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Limited waits pass a hundred times faster than the system's time.
class FastClock : public test::RecordingClock {
public:
    std::chrono::nanoseconds real_time(std::chrono::milliseconds wait) override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(wait) / 100;
    }
};

TEST_F(AgentSessionTest, ASilentAgentIsGivenUpOnAfterTheReplyTimeLimit) {
    FastClock fast;
    agent_reply_timeout = 30;  // 0.3 s on this clock
    const std::string welcome = "GENERAL: 2 7<EoM>";
    const std::string accepted = "Validation successful<EoM>";
    {
        // Silent from the start: the login gives up.
        SilentAgent silent(dir / "services", {});
        const auto start = std::chrono::steady_clock::now();
        AgentSession session("stor1", agent_dir(), 1, false, 1);
        EXPECT_FALSE(session.logged_in());
        EXPECT_LT(seconds_since(start), 4.0);
    }
    for (const char* halfway : {"", "Unit  D1  half a list"}) {
        // Silent in the middle of a reply: it gives no response.
        SilentAgent silent(dir / "services", {welcome, accepted, halfway});
        AgentSession session("stor1", agent_dir(), 1, false, 1);
        ASSERT_TRUE(session.logged_in());
        const auto start = std::chrono::steady_clock::now();
        std::string answer;
        session.request("200|sub|show units", answer);
        EXPECT_EQ(answer, "no response from agent") << halfway;
        EXPECT_LT(seconds_since(start), 4.0) << halfway;
    }
    agent_reply_timeout = default_agent_reply_timeout;
}

TEST_F(AgentSessionTest, AStopEndsTheWaitForAReply) {
    // At full scale the time limit is far off: only the stop can end the wait.
    SilentAgent silent(dir / "services", {"GENERAL: 2 7<EoM>", "Validation successful<EoM>"});
    AgentSession session("stor1", agent_dir(), 1, false, 1);
    ASSERT_TRUE(session.logged_in());
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop_requested = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    session.request("200|sub|show units", answer);
    stopper.join();
    EXPECT_EQ(answer, "no response from agent");
    EXPECT_LT(seconds_since(start), 4.0);
    // Once stopping, the session does not try to find its agent again.
    session.request("200|sub|show this", answer);
    EXPECT_EQ(answer, "no response from agent");
    EXPECT_EQ(agent.connections(), 0);
    stop_requested = false;
}

// Login proofs worked out by hand from the digest's definition (padding '*'
// unless ZOV_AGENT_PADDING says otherwise). For "A" and challenge 7: the
// block "A***" + "****" x 3; 0x412A2A2A mod 7 = 2, so 0x82545454; 0x2A2A2A2A
// is 707406378 = 7 x 101058054, so the other words become 0.
TEST(PasswordDigest, KnownProofs) {
    struct Case {
        const char* password;
        std::uint32_t challenge;
        const char* padding;
        const char* proof;
    } cases[] = {
        {"Secret7", 305419896, "*", "1239b90466413c74bfce0f84bfce0f84"},
        {"A", 7, "*", "82545454000000000000000000000000"},
        {"", 65536, "*", "d5d5cee4d5d5cee4d5d5cee4d5d5cee4"},
        {"0123456789abcdef", 1000003, "*", "76467541a29e9c9a47d6c60a313e1e8e"},
        {"Zz9", 4294967295u, "*", "10cbbae4a4b9cee4a4b9cee4a4b9cee4"},
        {"Secret7", 305419896, "#", "1239b904570e0ac153025c6153025c61"},
    };
    for (const Case& c : cases) {
        setenv("ZOV_AGENT_PADDING", c.padding, 1);
        EXPECT_EQ(password_digest(c.password, c.challenge), c.proof) << c.password << " " << c.challenge;
    }
    unsetenv("ZOV_AGENT_PADDING");
}

}  // namespace
}  // namespace zov
