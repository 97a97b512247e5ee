#include "nodelink/client_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/run_state.h"
#include "net/client_socket.h"
#include "nodelink/frame.h"
#include "nodelink/link_state.h"
#include "nodelink/link_test_support.h"
#include "nodelink/server_threads.h"
#include "support/test_support.h"

namespace zov {
namespace {

const std::string key = "5e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7ba6c1e0f4b9d2873cb6c5d4e3f2a1b0c9";

std::string signed_frame(std::string body) {
    sign(body);
    return body;
}

// A client node "c1" whose server "srvhost" is a listener of the test on a
// port of its own, named in the node's services and hosts files.
class ClientSide : public ::testing::Test {
protected:
    void SetUp() override {
        program_dir = dir.path() + "/";
        log_path = dir / "zov1.log";
        host_name = "c1";
        version_token = "V1.1a(60)";
        is_server = false;
        stop_requested = false;
        reset_node_link_state();
        test::write_key(program_dir + "zov.key", key);

        int port = 0;
        listener = test::listen_on_loopback(port);
        ASSERT_GE(listener, 0);
        name_server_port(port);
        test::write_file(dir / "hosts", "127.0.0.1 srvhost\n");
        setenv("ZOV_SERVICES_FILE", (dir / "services").c_str(), 1);
        setenv("ZOV_HOSTS_FILE", (dir / "hosts").c_str(), 1);
    }

    void TearDown() override {
        stop_client_thread(link);
        ::close(listener);
        unsetenv("ZOV_SERVICES_FILE");
        unsetenv("ZOV_HOSTS_FILE");
        log_path.clear();
    }

    void name_server_port(int port) {
        test::write_file(dir / "services", "zov  " + std::to_string(port) + "/tcp\n");
    }

    // connect_to_server against the test's listener, which runs the
    // server's side of TLS with `server_key`; the server's end of the
    // connection is kept in `server`, and `behind` is sent right after the
    // handshake.
    bool connect(const std::string& server_key = key, const std::string& behind = "") {
        auto connecting = std::async(std::launch::async, [&] { return connect_to_server(link, "srvhost", false); });
        server = std::make_unique<test::RawPeer>(accept(listener, nullptr, nullptr));
        if (server->authenticate(server_key, TlsChannel::Role::server) && !behind.empty()) server->send(behind);
        return connecting.get();
    }

    std::string log() const { return test::read_file(log_path); }
    bool logged(const std::string& text) const {
        return test::eventually([&] { return log().find(text) != std::string::npos; });
    }

    test::TempDir dir;
    test::FastClock clock{std::chrono::milliseconds(10)};  // a second: 10 ms; the handshake's 5 s: 2 s
    int listener = -1;
    bool unused = false;
    ClientSocket link{"none", "fake", unused, false, 0};
    std::unique_ptr<test::RawPeer> server;
};

TEST_F(ClientSide, StoresTheServersFramesAlsoWhenItsSendsRanTogether) {
    const std::string ping = signed_frame("srvhost c1 ping");
    const std::string clientstart = signed_frame("srvhost c1 clientstart V1.1a(60) sub1\n");
    const std::string mount = signed_frame("srvhost c1 mount D101 E\n");
    // The first ping leaves right behind the handshake.
    ASSERT_TRUE(connect(key, ping));
    server_connected = true;
    start_client_thread(link);
    server->send(clientstart + ping);
    ASSERT_TRUE(test::eventually([] { return test::inbox_frames().size() == 3; }));
    server->send(mount);
    ASSERT_TRUE(test::eventually([] { return test::inbox_frames().size() == 4; }));
    EXPECT_EQ(test::inbox_frames(), (std::vector<std::string>{"srvhost c1 ping", "srvhost c1 clientstart V1.1a(60) sub1\n",
                                                              "srvhost c1 ping", "srvhost c1 mount D101 E\n"}));

    std::string damaged = mount;
    damaged[damaged.size() - 2] = 'F';
    server->send(damaged);
    EXPECT_TRUE(logged("*** validation failure: " + damaged.substr(0, damaged.size() - 1)));
    EXPECT_EQ(test::inbox_frames().size(), 4u);

    server.reset();
    EXPECT_TRUE(logged("Stopping client_thread"));
    EXPECT_TRUE(logged("connection to Server lost"));
    EXPECT_FALSE(server_connected);
}

// The reader takes each frame as it arrives: with a second lasting an hour,
// a reader that paused a second before each read would take none within the
// test's patience.
TEST_F(ClientSide, TakesEachFrameAsItArrives) {
    ASSERT_TRUE(connect(key));
    server_connected = true;
    clock.set_unit(std::chrono::hours(1));
    start_client_thread(link);
    server->send(signed_frame("srvhost c1 ping"));
    ASSERT_TRUE(test::eventually([] { return test::inbox_frames().size() == 1; }));
    server->send(signed_frame("srvhost c1 mount D101 E\n"));
    EXPECT_TRUE(test::eventually([] { return test::inbox_frames().size() == 2; }));
    clock.set_unit(std::chrono::milliseconds(10));
    server.reset();
    EXPECT_TRUE(logged("Stopping client_thread"));
}

// A full array's plan is far longer than one segment: its frame may come in
// pieces, read by separate receives, and is stored whole once it is there.
TEST_F(ClientSide, StoresAFrameThatArrivesInSeveralReceives) {
    std::string plan = "srvhost c1 cloneable ok ";
    while (plan.size() < 12000) plan += "d101 mirror 2 m1 disk10000 disk20000 ";
    const std::string frame = signed_frame(plan + "\n");
    ASSERT_TRUE(connect());
    server_connected = true;
    start_client_thread(link);
    server->send(frame.substr(0, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several of the reader's one-second polls
    server->send(frame.substr(5000, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server->send(frame.substr(10000));
    ASSERT_TRUE(test::eventually([] { return test::inbox_frames().size() == 1; })) << log();
    EXPECT_EQ(test::inbox_frames(), std::vector<std::string>{plan + "\n"});
    EXPECT_EQ(log().find("validation failure"), std::string::npos);
}

TEST_F(ClientSide, DoesNotTrustAServerThatCannotProveTheKey) {
    EXPECT_FALSE(connect("a key that is not the one of this node"));
    EXPECT_FALSE(link.is_open());
    // It says what it saw (a server with another key refuses the client's);
    // no peer was refused here.
    EXPECT_TRUE(logged("node-key check with server srvhost failed: refused by the peer (sslv3 alert illegal parameter)"));
    EXPECT_EQ(log().find("refused peer"), std::string::npos);
    EXPECT_EQ(log().find(key), std::string::npos);
}

TEST_F(ClientSide, WithoutANodeKeyItDoesNotEvenConnect) {
    const std::string path = program_dir + "zov.key";
    std::remove(path.c_str());
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(connect_to_server(link, "srvhost", false));
    pollfd waiting = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 50), 0) << "nobody connected";
    const std::string text = log();
    const std::string line = "no node key: " + path;
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once while it stays missing";

    // Back again, the node connects.
    test::write_key(path, key);
    EXPECT_TRUE(connect());
}

TEST_F(ClientSide, SendsSignedTextsAndLogsWhenTheyCannotGo) {
    ASSERT_TRUE(connect());
    send_node_message(link, "srvhost", "done mount\nok");
    EXPECT_EQ(pending_message, "done mount\nok");
    const std::string frame = signed_frame("c1 srvhost done mount ok\n");
    EXPECT_TRUE(server->wait_for(frame));
    EXPECT_EQ(server->received(), frame);

    // Written while the link is up, it has reached the server: a resend
    // after a reconnection would end the server's wait for a later "mount".
    server_connected = true;
    send_node_message(link, "srvhost", "done mount ok");
    EXPECT_TRUE(server->wait_for(signed_frame("c1 srvhost done mount ok\n")));
    EXPECT_EQ(pending_message, "");
    server_connected = false;

    link.close();
    send_node_message(link, "srvhost", "percent 10");
    const std::string lost = signed_frame("c1 srvhost percent 10\n");
    const std::string text = log();
    EXPECT_NE(text.find("failed to send: " + lost.substr(0, lost.size() - 1)), std::string::npos) << text;
    EXPECT_NE(text.find("failed to send (retry): " + lost.substr(0, lost.size() - 1)), std::string::npos);
    EXPECT_EQ(pending_message, "percent 10");
}

TEST_F(ClientSide, TalksWithTheServerThreads) {
    // Both ends in this process: the server's threads answer as "srv".
    host_name = "srv";
    test::write_file(dir / "hosts", "127.0.0.1 srv\n");
    setenv("ZOV_NODE_PORT", std::to_string(test::free_port()).c_str(), 1);
    std::thread outer(outer_thread);
    ASSERT_TRUE(test::eventually([] { return node_link_port() != 0; }));
    name_server_port(node_link_port());

    ASSERT_TRUE(connect_to_server(link, "srv", false));
    start_client_thread(link);
    ASSERT_GT(link.write(signed_frame("c1 srv client online V1.1a(60)\n")), 0);
    ASSERT_TRUE(test::eventually([] {
        for (const std::string& f : test::inbox_frames()) {
            if (f == "c1 srv client online V1.1a(60)") return true;
        }
        return false;
    }));
    post_to_client("c1", "clientstart V1.1a(60) sub1");
    // The body, and from then on pings with the client's name.
    ASSERT_TRUE(test::eventually([] {
        const std::vector<std::string> frames = test::inbox_frames();
        const auto body = std::find(frames.begin(), frames.end(), "srv c1 clientstart V1.1a(60) sub1\n");
        return body != frames.end() && std::find(body, frames.end(), "srv c1 ping") != frames.end();
    }));

    stop_client_thread(link);
    EXPECT_TRUE(logged("Connection lost with c1"));
    stop_requested = true;
    stop_node_link();
    outer.join();
    stop_requested = false;
    unsetenv("ZOV_NODE_PORT");
}

}  // namespace
}  // namespace zov
