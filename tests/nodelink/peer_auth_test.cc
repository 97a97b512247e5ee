#include "nodelink/peer_auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "net/client_socket.h"
#include "nodelink/connection_registry.h"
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

TEST(NodeLinkPsk, ThirtyTwoBytesOfTheKeyThatShowNothingOfIt) {
    const std::string psk = node_link_psk(key);
    EXPECT_EQ(psk.size(), 32u);
    EXPECT_EQ(node_link_psk(key), psk) << "every node makes the same";
    EXPECT_NE(node_link_psk(key + "0"), psk);
    EXPECT_NE(node_link_psk(key.substr(1)), psk);
    EXPECT_EQ(psk.find(key.substr(0, 8)), std::string::npos);
    EXPECT_EQ(test::hex_of(psk).find(key.substr(0, 8)), std::string::npos);
}

// A connected pair on loopback: the client's ClientSocket and the server's
// accepted socket as a Connection of the registry.
class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        listener = test::listen_on_loopback(port);
        ASSERT_GE(listener, 0);
    }
    void TearDown() override { ::close(listener); }

    // A ClientSocket connected to the listener; the server's end as a
    // Connection.
    Connection& connect_client(ClientSocket& client) {
        in_addr loopback = {};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_TRUE(client.connect_to(loopback, port, false, 0));
        return *new Connection(registry, accept(listener, nullptr, nullptr), registry.size() + 1);
    }

    int listener = -1;
    int port = 0;
    bool unused = false;
    ConnectionRegistry registry;  // releases the connections
};

TEST_F(Handshake, PeersWithTheSameKeyTrustEachOtherAndTalkInsideTls) {
    ClientSocket client("none", "fake", unused, false, 0);
    Connection& server_end = connect_client(client);
    auto server = std::async(std::launch::async, [&] { return server_handshake(server_end, key, 2000); });
    EXPECT_EQ(client_handshake(client, key, 2000), "");
    EXPECT_EQ(server.get(), "");
    // Frames as ever, both ways.
    EXPECT_EQ(server_end.send_text("012345 srv c1 clientstart\n"), 26);
    std::string got;
    while (got.size() < 26) {
        std::string chunk;
        ASSERT_GT(client.read(chunk), 0);
        got += chunk;
    }
    EXPECT_EQ(got, "012345 srv c1 clientstart\n");
    ASSERT_EQ(client.write("-98765 c1 srv client online\n"), 28);
    char buffer[64];
    const int n = server_end.receive(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "-98765 c1 srv client online\n");
    // A plain close is no failure to report.
    client.close();
    EXPECT_EQ(server_end.receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(server_end.tls_ending(), TlsChannel::Ending::closed);
    EXPECT_EQ(tls_ending_text(server_end.tls_ending(), server_end.tls_reason(), "127.0.0.1"), "");
}

TEST_F(Handshake, APeerWithoutTheKeyCannotFinishEitherWay) {
    {
        SCOPED_TRACE("client with another key");
        ClientSocket client("none", "fake", unused, false, 0);
        Connection& server_end = connect_client(client);
        auto server = std::async(std::launch::async, [&] { return server_handshake(server_end, key, 2000); });
        EXPECT_EQ(client_handshake(client, "another key of enough length", 2000), "refused by the peer (sslv3 alert illegal parameter)");
        EXPECT_EQ(server.get(), "wrong node key");
        EXPECT_FALSE(client.is_open());
    }
    {
        SCOPED_TRACE("server with another key");
        ClientSocket client("none", "fake", unused, false, 0);
        Connection& server_end = connect_client(client);
        auto server = std::async(std::launch::async, [&] {
            return server_handshake(server_end, "another key of enough length", 2000);
        });
        EXPECT_EQ(client_handshake(client, key, 2000), "refused by the peer (sslv3 alert illegal parameter)");
        EXPECT_EQ(server.get(), "wrong node key");
    }
    {
        SCOPED_TRACE("a server of the old protocol, in the clear");
        ClientSocket client("none", "fake", unused, false, 0);
        in_addr loopback = {};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_TRUE(client.connect_to(loopback, port, false, 0));
        test::RawPeer old_server(accept(listener, nullptr, nullptr));
        old_server.send("zovauth " + std::string(64, 'c') + "\n");
        const std::string result = client_handshake(client, key, 2000);
        EXPECT_EQ(result.rfind("TLS handshake failed: ", 0), 0u) << result;
        EXPECT_FALSE(client.is_open());
    }
    struct Case {
        const char* name;
        std::string sent;  // by a client that does not speak TLS; "" closes at once
        std::string result_start;
    } cases[] = {
        {"a frame instead of a handshake", "123456 c1 srv client online V1.1a(60)\n", "TLS handshake failed: "},
        {"an answer of the old handshake", std::string(64, 'a') + " " + std::string(64, 'b') + "\n",
         "TLS handshake failed: "},
        {"nothing, then closed", "", "connection closed during the handshake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_unique<test::RawPeer>();
        ASSERT_TRUE(client->connect_to(port));
        Connection& server_end = *new Connection(registry, accept(listener, nullptr, nullptr), 9);
        auto server = std::async(std::launch::async, [&] { return server_handshake(server_end, key, 2000); });
        if (c.sent.empty()) {
            client.reset();
        } else {
            client->send(c.sent);
        }
        const std::string result = server.get();
        EXPECT_EQ(result.rfind(c.result_start, 0), 0u) << result;
    }
}

TEST_F(Handshake, ASilentPeerIsGivenUpAfterTheTimeout) {
    {
        SCOPED_TRACE("silent client");
        test::RawPeer client;
        ASSERT_TRUE(client.connect_to(port));
        Connection& server_end = *new Connection(registry, accept(listener, nullptr, nullptr), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(server_handshake(server_end, key, 150), "no answer in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
    }
    {
        SCOPED_TRACE("silent server");
        ClientSocket client("none", "fake", unused, false, 0);
        connect_client(client);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client_handshake(client, key, 150), "no answer in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
        EXPECT_FALSE(client.is_open());
    }
}

TEST_F(Handshake, ItsTimeLimitRunsOnTheScaledClockLikeEveryOtherWait) {
    // 5 s of system time last 50 ms here, on both sides (no floor).
    test::FastClock clock(std::chrono::milliseconds(10), std::chrono::milliseconds(0));
    {
        test::RawPeer client;
        ASSERT_TRUE(client.connect_to(port));
        Connection& server_end = *new Connection(registry, accept(listener, nullptr, nullptr), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(server_handshake(server_end, key, peer_auth_timeout_ms), "no answer in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
    }
    {
        ClientSocket client("none", "fake", unused, false, 0);
        connect_client(client);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client_handshake(client, key, peer_auth_timeout_ms), "no answer in time");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // well under the unscaled 5 s
    }
}

}  // namespace
}  // namespace zov
