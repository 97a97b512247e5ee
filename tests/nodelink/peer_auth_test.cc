#include "nodelink/peer_auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "net/client_socket.h"
#include "nodelink/link_test_support.h"
#include "support/test_support.h"

namespace zov {
namespace {

const std::string key = "3f9c0a1b2d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff";

TEST(NodeKey, OnlyAPrivateFileWithALongEnoughKeyIsUsed) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string content;  // nullptr-like: "<none>" means no file
        mode_t mode;
        bool usable;
        std::string error_start;
    } cases[] = {
        {"private key file, line end dropped", key + "\r\n", 0600, true, ""},
        {"trailing blanks dropped, second line ignored", key + "  \nsecond\n", 0400, true, ""},
        {"missing", "<none>", 0600, false, "no node key: "},
        {"world readable", key, 0644, false, "node key readable by group or others, not used: "},
        {"group readable", key, 0640, false, "node key readable by group or others, not used: "},
        {"group writable", key, 0620, false, "node key readable by group or others, not used: "},
        {"too short", "0123456789abcde", 0600, false, "node key too short: "},
        {"empty", "", 0600, false, "node key too short: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string("key-") + std::to_string(&c - cases));
        if (c.content != "<none>") {
            test::write_file(path, c.content);
            chmod(path.c_str(), c.mode);
        }
        std::string got = "stale";
        std::string error;
        EXPECT_EQ(read_node_key(path, got, error), c.usable);
        if (c.usable) {
            EXPECT_EQ(got, key);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(got, "");
            EXPECT_EQ(error, c.error_start + path);
        }
    }
    std::string got;
    std::string error;
    EXPECT_FALSE(read_node_key(dir.path(), got, error));
    EXPECT_EQ(error, "node key is not a plain file: " + dir.path());
}

TEST(AuthAnswer, DependsOnKeyChallengeAndDirection) {
    const std::string answer = auth_answer(key, "challenge", "client");
    EXPECT_EQ(answer.size(), 64u);
    EXPECT_EQ(answer.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(answer, auth_answer(key, "challenge", "server"));
    EXPECT_NE(answer, auth_answer(key + "x", "challenge", "client"));
    EXPECT_NE(answer, auth_answer(key, "challengf", "client"));
    // The published HMAC-SHA256 test vector (RFC 4231, case 2).
    EXPECT_EQ(auth_answer("Jefe", "what do ya want ", "for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// A connected pair: the server's accepted socket and the client's
// ClientSocket, on loopback.
class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        listener = test::listen_on_loopback(port);
        ASSERT_GE(listener, 0);
    }
    void TearDown() override { ::close(listener); }

    // A ClientSocket connected to the listener, and the server's end.
    int connect_client(ClientSocket& client) {
        in_addr loopback = {};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_TRUE(client.connect_to(loopback, port, false, 0));
        return accept(listener, nullptr, nullptr);
    }

    int listener = -1;
    int port = 0;
    bool unused = false;
};

TEST_F(Handshake, PeersWithTheSameKeyTrustEachOtherAndKeepWhatFollows) {
    ClientSocket client("none", "fake", unused, false, 0);
    test::RawPeer server_end(connect_client(client));
    auto server = std::async(std::launch::async, [&] {
        std::string leftover;
        std::string result = server_handshake(server_end.fd(), key, 2000, leftover);
        // Bytes sent right behind the answer belong to the frames.
        server_end.send("first frame bytes");
        return result + "|" + leftover;
    });
    std::string leftover;
    EXPECT_EQ(client_handshake(client, key, 2000, leftover), "");
    EXPECT_EQ(server.get(), "|");
    std::string more;
    while (leftover.size() + more.size() < 17) {
        std::string chunk;
        ASSERT_GT(client.read(chunk), 0);
        more += chunk;
    }
    EXPECT_EQ(leftover + more, "first frame bytes");
}

TEST_F(Handshake, TheServerKeepsFrameBytesThatArriveWithTheAnswer) {
    test::RawPeer client;
    ASSERT_TRUE(client.connect_to(port));
    const int server_fd = accept(listener, nullptr, nullptr);
    auto server = std::async(std::launch::async, [&] {
        std::string leftover;
        std::string result = server_handshake(server_fd, key, 2000, leftover);
        ::close(server_fd);
        return result + "|" + leftover;
    });
    std::string challenge;
    ASSERT_TRUE(client.take_line(challenge));
    const std::string own(32, 'c');
    client.send(auth_answer(key, test::bytes_of(challenge.substr(8)), "client") + " " + test::hex_of(own) +
                "\n0123 c1 srv client online\n");
    EXPECT_EQ(server.get(), "|0123 c1 srv client online\n");
}

TEST_F(Handshake, APeerWithoutTheKeyIsRefusedEitherWay) {
    {
        SCOPED_TRACE("client with another key");
        ClientSocket client("none", "fake", unused, false, 0);
        const int server_fd = connect_client(client);
        auto server = std::async(std::launch::async, [&] {
            std::string leftover;
            std::string result = server_handshake(server_fd, key, 2000, leftover);
            ::close(server_fd);
            return result;
        });
        std::string leftover;
        EXPECT_NE(client_handshake(client, "another key of enough length", 2000, leftover), "");
        EXPECT_EQ(server.get(), "wrong answer");
    }
    {
        SCOPED_TRACE("server without the key replays what it saw");
        ClientSocket client("none", "fake", unused, false, 0);
        test::RawPeer impostor(connect_client(client));
        auto server = std::async(std::launch::async, [&] {
            impostor.send("zovauth " + test::hex_of(std::string(32, 'i')) + "\n");
            std::string answer;
            impostor.take_line(answer);
            // The client's own answer and challenge are all it can offer.
            impostor.send(answer.substr(0, 64) + "\n");
        });
        std::string leftover;
        EXPECT_EQ(client_handshake(client, key, 2000, leftover), "the server's answer is wrong");
        server.get();
    }
    struct Case {
        const char* name;
        std::string answer;
        std::string result;
    } cases[] = {
        {"a frame instead of an answer", "123456 c1 srv client online V1.1a(60)\n", "malformed answer"},
        {"an answer without a challenge", auth_answer(key, "x", "client") + "\n", "malformed answer"},
        {"an empty answer", " " + test::hex_of(std::string(32, 'c')) + "\n", "wrong answer"},
        {"no line end", std::string(600, 'a'), "malformed answer"},
        {"nothing, then closed", "", "connection closed during the handshake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_unique<test::RawPeer>();
        ASSERT_TRUE(client->connect_to(port));
        const int server_fd = accept(listener, nullptr, nullptr);
        auto server = std::async(std::launch::async, [&] {
            std::string leftover;
            std::string result = server_handshake(server_fd, key, 2000, leftover);
            ::close(server_fd);
            return result;
        });
        std::string challenge;
        ASSERT_TRUE(client->take_line(challenge));
        if (c.answer.empty()) {
            client.reset();
        } else {
            client->send(c.answer);
        }
        EXPECT_EQ(server.get(), c.result);
    }
}

TEST_F(Handshake, ASilentPeerIsGivenUpAfterTheTimeout) {
    {
        SCOPED_TRACE("silent client");
        test::RawPeer client;
        ASSERT_TRUE(client.connect_to(port));
        const int server_fd = accept(listener, nullptr, nullptr);
        const auto start = std::chrono::steady_clock::now();
        std::string leftover;
        EXPECT_EQ(server_handshake(server_fd, key, 150, leftover), "no answer in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
        ::close(server_fd);
    }
    {
        SCOPED_TRACE("silent server");
        ClientSocket client("none", "fake", unused, false, 0);
        const int server_fd = connect_client(client);
        const auto start = std::chrono::steady_clock::now();
        std::string leftover;
        EXPECT_EQ(client_handshake(client, key, 150, leftover), "no challenge in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
        EXPECT_FALSE(client.is_open());
        ::close(server_fd);
    }
}

TEST_F(Handshake, ItsTimeLimitRunsOnTheScaledClockLikeEveryOtherWait) {
    // 5 s of system time last 50 ms here, on both sides (no floor).
    test::FastClock clock(std::chrono::milliseconds(10), std::chrono::milliseconds(0));
    {
        test::RawPeer client;
        ASSERT_TRUE(client.connect_to(port));
        const int server_fd = accept(listener, nullptr, nullptr);
        const auto start = std::chrono::steady_clock::now();
        std::string leftover;
        EXPECT_EQ(server_handshake(server_fd, key, peer_auth_timeout_ms, leftover), "no answer in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
        ::close(server_fd);
    }
    {
        ClientSocket client("none", "fake", unused, false, 0);
        const int server_fd = connect_client(client);
        const auto start = std::chrono::steady_clock::now();
        std::string leftover;
        EXPECT_EQ(client_handshake(client, key, peer_auth_timeout_ms, leftover), "no challenge in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
        ::close(server_fd);
    }
}

}  // namespace
}  // namespace zov
