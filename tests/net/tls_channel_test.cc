#include "net/tls_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <memory>

#include "nodelink/link_test_support.h"
#include "nodelink/tls_proxy.h"
#include "support/test_support.h"

namespace zov {
namespace {

const std::string psk(32, '\x42');
const std::string identity = "test identity";

// A client and a server channel on loopback with the proxy between them.
class TamperedChannel : public ::testing::Test {
protected:
    void SetUp() override {
        listener = test::listen_on_loopback(port);
        ASSERT_GE(listener, 0);
        proxy = std::make_unique<test::TlsProxy>(port);
        ASSERT_TRUE(client_end.connect_to(proxy->port()));
        server_fd = accept(listener, nullptr, nullptr);
        client = std::make_unique<TlsChannel>(client_end.fd(), TlsChannel::Role::client);
        server = std::make_unique<TlsChannel>(server_fd, TlsChannel::Role::server);
        auto accepted = std::async(std::launch::async, [&] { return server->handshake(psk, identity, test::patience()); });
        ASSERT_EQ(client->handshake(psk, identity, test::patience()), "");
        ASSERT_EQ(accepted.get(), "");
    }
    void TearDown() override {
        client.reset();
        server.reset();
        ::close(server_fd);
        ::close(listener);
    }

    // What the server reads until `size` bytes came or the link ended.
    std::string server_reads(std::size_t size) {
        std::string got;
        char buffer[4096];
        while (got.size() < size) {
            const int n = server->read(buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    int listener = -1;
    int port = 0;
    int server_fd = -1;
    std::unique_ptr<test::TlsProxy> proxy;
    test::RawPeer client_end;
    std::unique_ptr<TlsChannel> client;
    std::unique_ptr<TlsChannel> server;
};

TEST_F(TamperedChannel, AFlippedByteEndsTheLinkAfterWhatCameIntactBeforeIt) {
    ASSERT_EQ(client->write("first record\n"), 13);
    EXPECT_EQ(server_reads(13), "first record\n");
    proxy->flip_next(test::TlsProxy::to_server, 0);
    ASSERT_EQ(client->write("second record\n"), 14);
    char buffer[64];
    EXPECT_EQ(server->read(buffer, sizeof buffer), -1);
    EXPECT_EQ(server->ending(), TlsChannel::Ending::damaged);
    EXPECT_NE(server->reason(), "");
    // The link stays ended.
    EXPECT_EQ(server->read(buffer, sizeof buffer), -1);
    EXPECT_EQ(server->write("answer\n"), -1);
    // The other end hears of it from the alert the server sent.
    EXPECT_EQ(client->read(buffer, sizeof buffer), -1);
    EXPECT_EQ(client->ending(), TlsChannel::Ending::alert);
}

TEST_F(TamperedChannel, ARecordSentAgainIsRefusedLikeADamagedOne) {
    proxy->record_next(test::TlsProxy::to_server, 0);
    ASSERT_EQ(client->write("spawn once\n"), 11);
    EXPECT_EQ(server_reads(11), "spawn once\n");
    ASSERT_TRUE(proxy->inject_recorded(test::TlsProxy::to_server));
    char buffer[64];
    EXPECT_EQ(server->read(buffer, sizeof buffer), -1);
    EXPECT_EQ(server->ending(), TlsChannel::Ending::damaged);
}

TEST_F(TamperedChannel, APlainCloseIsNoFailure) {
    ASSERT_EQ(client->write("last words\n"), 11);
    EXPECT_EQ(server_reads(11), "last words\n");
    ::shutdown(client_end.fd(), SHUT_RDWR);
    char buffer[16];
    EXPECT_EQ(server->read(buffer, sizeof buffer), 0);
    EXPECT_EQ(server->ending(), TlsChannel::Ending::closed);
    EXPECT_EQ(server->reason(), "");
}

// A write to a peer that has gone is a failed write, not a SIGPIPE that
// ends the process: the service's default for SIGPIPE is to die of it.
TEST(TlsChannelWrite, ToAPeerThatHasGoneFailsWithoutASignal) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto client = std::make_unique<TlsChannel>(ends[0], TlsChannel::Role::client);
    auto server = std::make_unique<TlsChannel>(ends[1], TlsChannel::Role::server);
    auto accepted = std::async(std::launch::async, [&] { return server->handshake(psk, identity, test::patience()); });
    ASSERT_EQ(client->handshake(psk, identity, test::patience()), "");
    ASSERT_EQ(accepted.get(), "");
    client.reset();
    ::close(ends[0]);
    const std::string text(4096, 'x');
    int result = 0;
    for (int i = 0; i < 8 && result >= 0; ++i) result = server->write(text);
    EXPECT_EQ(result, -1);
    server.reset();
    ::close(ends[1]);
}

}  // namespace
}  // namespace zov
