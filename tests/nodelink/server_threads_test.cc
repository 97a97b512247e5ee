#include "nodelink/server_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "core/run_state.h"
#include "net/client_socket.h"
#include "nodelink/client_link.h"
#include "nodelink/frame.h"
#include "nodelink/frame_splitter.h"
#include "nodelink/link_state.h"
#include "nodelink/link_test_support.h"
#include "support/test_support.h"

namespace zov {
namespace {

const std::string key = "a6c1e0f4b9d2873c5e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d";

std::string signed_frame(std::string body) {
    sign(body);
    return body;
}

// A server node "srv" running outer_thread on a port of its own, with the
// node key in its program directory and a fast clock.
class ServerThreads : public ::testing::Test {
protected:
    void SetUp() override {
        program_dir = dir.path() + "/";
        log_path = dir / "zov1.log";
        host_name = "srv";
        version_token = "V1.1a(60)";
        is_server = true;
        stop_requested = false;
        correspondent_hosts = " srv ";
        reset_node_link_state();
        {
            std::lock_guard<std::mutex> lock(console_lists_mutex);
            mount_host_options.clear();
            for (std::string& entry : san_connections) entry.clear();
        }
        test::write_key(program_dir + "zov.key", key);
        setenv("ZOV_NODE_PORT", std::to_string(test::free_port()).c_str(), 1);
        server = std::thread(outer_thread);
        ASSERT_TRUE(test::eventually([] { return node_link_port() != 0; }));
        port = node_link_port();
    }

    void TearDown() override {
        stop_requested = true;
        stop_node_link();
        if (server.joinable()) server.join();
        EXPECT_EQ(node_link_port(), 0);
        stop_requested = false;
        unsetenv("ZOV_NODE_PORT");
        log_path.clear();
        is_server = false;
    }

    // A client that has proved the key; with `name`, it has also sent a
    // first frame, so that the server knows what to call it.
    std::unique_ptr<test::RawPeer> client(const std::string& name = "") {
        auto peer = std::make_unique<test::RawPeer>();
        EXPECT_TRUE(peer->connect_to(port));
        EXPECT_TRUE(peer->authenticate(key));
        if (!name.empty()) {
            const std::string hello = name + " srv client online " + version_token + "\n";
            peer->send(signed_frame(hello));
            EXPECT_TRUE(test::eventually([&] { return contains_frame(hello); }));
        }
        return peer;
    }

    // Whether the inbox holds `body` (the server stores lines without their
    // line feed).
    static bool contains_frame(const std::string& body) {
        for (const std::string& frame : test::inbox_frames()) {
            if (frame == body || frame + "\n" == body) return true;
        }
        return false;
    }

    std::string log() const { return test::read_file(log_path); }
    bool logged(const std::string& text) const {
        return test::eventually([&] { return log().find(text) != std::string::npos; });
    }

    // A second lasts 10 ms, short enough for the pings and pauses; a
    // handshake's limit (5 s) keeps the clock's floor for a loaded machine.
    static constexpr std::chrono::milliseconds one_second{10};
    test::TempDir dir;
    test::FastClock clock{one_second};
    std::thread server;
    int port = 0;
};

TEST_F(ServerThreads, StoresEveryFrameOfOneSegmentInOrderAndNamesTheClient) {
    auto peer = client();
    const std::string first = "c1 srv mountverify 3\n";
    const std::string second = "c1 srv done mount ok\n";
    const std::string third = "c1 srv percent 40\n";
    // The third ends in a carriage return and line feed, which go.
    std::string third_frame = signed_frame(third);
    third_frame.insert(third_frame.size() - 1, "\r");
    peer->send(signed_frame(first) + signed_frame(second) + third_frame);
    ASSERT_TRUE(test::eventually([] { return test::inbox_frames().size() == 3; }));
    EXPECT_EQ(test::inbox_frames(), (std::vector<std::string>{"c1 srv mountverify 3", "c1 srv done mount ok",
                                                              "c1 srv percent 40"}));
    // Bodies for the name it gave reach it.
    post_to_client("c1", "mount D101\nE");
    EXPECT_TRUE(peer->wait_for(signed_frame("srv c1 mount D101 E\n")));
}

TEST_F(ServerThreads, DropsDamagedAndOverlongFramesAndGoesOnReading) {
    auto peer = client();
    std::string damaged = signed_frame("c1 srv mount D101 E\n");
    damaged[damaged.size() - 2] = 'F';
    constexpr std::size_t cut = FrameLineBuffer::capacity;
    std::string overlong = "c1 srv spawn " + std::string(cut + 51, 'x') + "\n";
    const std::string good = "c1 srv done spawn ok\n";
    peer->send(damaged + signed_frame(overlong) + signed_frame(good));
    ASSERT_TRUE(test::eventually([&] { return contains_frame("c1 srv done spawn ok"); }));
    EXPECT_EQ(test::inbox_frames().size(), 1u);

    // Three lines failed: the damaged one as received, the overlong one cut
    // after FrameLineBuffer::capacity bytes, and the rest of it.
    std::vector<std::string> failures;
    const std::string text = log();
    const std::string marker = "*** validation failure: ";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t from = at + marker.size();
        failures.push_back(text.substr(from, text.find('\n', from) - from));
    }
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], damaged.substr(0, damaged.size() - 1));
    const std::string whole = signed_frame(overlong);
    EXPECT_EQ(failures[1], whole.substr(0, cut));
    EXPECT_EQ(failures[2], whole.substr(cut, whole.size() - cut - 1));
}

TEST_F(ServerThreads, PingsEvery27PassesButNotWhileAWaitnormalIsOutstanding) {
    // The pass count at which `text` arrives (-1 when it does not).
    auto arrival = [&](test::RawPeer& peer, const std::string& text) {
        const auto limit = std::chrono::steady_clock::now() + test::patience();
        while (std::chrono::steady_clock::now() < limit) {
            peer.pump(std::chrono::milliseconds(1));
            if (peer.received().find(text) != std::string::npos) return clock.ticks();
        }
        return -1L;
    };
    auto peer = client();
    // Nothing heard from the client yet: the ping has no name in it.
    const std::string nameless = signed_frame("srv  ping");
    ASSERT_GE(arrival(*peer, nameless), 0);
    peer->received().clear();
    long last = clock.ticks();
    EXPECT_NEAR(arrival(*peer, nameless) - last, 27, 2);

    // Named, and a body sent: pings carry the name.
    const std::string hello = "c1 srv client online " + version_token + "\n";
    peer->send(signed_frame(hello));
    ASSERT_TRUE(test::eventually([&] { return contains_frame(hello); }));
    post_to_client("c1", "waitnormal D101 clone");
    ASSERT_GE(arrival(*peer, signed_frame("srv c1 waitnormal D101 clone\n")), 0);
    peer->received().clear();
    last = clock.ticks();
    ASSERT_TRUE(test::eventually([&] {
        peer->pump();
        return clock.ticks() - last > 90;
    }));
    EXPECT_EQ(peer->received(), "") << "no ping after waitnormal";

    post_to_client("c1", "percent 50");
    last = arrival(*peer, signed_frame("srv c1 percent 50\n"));
    ASSERT_GE(last, 0);
    EXPECT_NEAR(arrival(*peer, signed_frame("srv c1 ping")) - last, 27, 2);
}

// A queued body leaves as soon as it is queued, and a second one queued
// with it right behind it: with a second lasting an hour, a send thread
// that looked at the outbox once a pass would hold both for the test's
// whole patience.
TEST_F(ServerThreads, SendsQueuedBodiesAtOnceNotAtTheNextPass) {
    auto peer = client("c1");
    ASSERT_TRUE(logged("in send_thread"));
    clock.set_unit(std::chrono::hours(1));
    post_to_client("c1", "dismount E");
    post_to_client("c1", "dismount F");
    EXPECT_TRUE(peer->wait_for(signed_frame("srv c1 dismount E\n") + signed_frame("srv c1 dismount F\n")));
    // The send thread's pass ends at the next body; the teardown's stop
    // finds it then.
    clock.set_unit(one_second);
    post_to_client("c1", "percent 1");
    EXPECT_TRUE(peer->wait_for(signed_frame("srv c1 percent 1\n")));
}

TEST_F(ServerThreads, DeliversEachQueuedBodyToItsOwnClientOnly) {
    auto one = client("c1");
    auto two = client("c2");
    bool unused = false;
    ClientSocket no_socket("none", "fake", unused, false, 0);
    send_node_message(no_socket, "c2", "mount D102 F");  // the server posts, unsigned
    post_to_client("c1", "dismount E");
    ASSERT_TRUE(two->wait_for(signed_frame("srv c2 mount D102 F\n")));
    ASSERT_TRUE(one->wait_for(signed_frame("srv c1 dismount E\n")));
    EXPECT_EQ(pending_message, "mount D102 F");
    EXPECT_EQ(one->received().find("mount D102"), std::string::npos);
    EXPECT_EQ(two->received().find("dismount"), std::string::npos);
    EXPECT_TRUE(test::eventually([] {
        std::lock_guard<std::mutex> lock(outbox_mutex);
        for (const std::string& slot : outbox) {
            if (!slot.empty()) return false;
        }
        return !send_event.is_set();
    })) << "the event is reset once the outbox is empty";
}

TEST_F(ServerThreads, SendsAClientItsBodiesInTheOrderTheyWereQueuedAlsoAcrossTheRingsEnd) {
    auto peer = client("c1");
    const std::string first = signed_frame("srv c1 abort\n");
    const std::string second = signed_frame("srv c1 waitnormal m1 45 50000\n");
    {
        // The last slot and the first: queued as post() would after 99 bodies.
        std::lock_guard<std::mutex> lock(outbox_mutex);
        outbox[outbox_slots - 1] = "srv c1 abort\n";
        outbox[0] = "srv c1 waitnormal m1 45 50000\n";
        outbox_position = 0;
        send_event.set();
    }
    ASSERT_TRUE(peer->wait_for(second));
    const std::string got = peer->received();
    EXPECT_LT(got.find(first), got.find(second)) << got;
}

TEST_F(ServerThreads, RefusesThe26thClientWhile25AreServed) {
    std::vector<std::unique_ptr<test::RawPeer>> peers;
    for (int i = 0; i < 25; ++i) peers.push_back(client());
    ASSERT_TRUE(test::eventually([] { return client_count == 25; }));
    test::RawPeer extra;
    ASSERT_TRUE(extra.connect_to(port));  // the system accepts it; the server closes it
    EXPECT_TRUE(extra.wait_closed());
    EXPECT_EQ(extra.received(), "") << "not even a challenge";
    EXPECT_TRUE(logged("too many Clients connected"));

    peers.pop_back();
    ASSERT_TRUE(test::eventually([] { return client_count == 24; }));
    peers.push_back(client("c25"));
    EXPECT_EQ(client_count, 25);
}

TEST_F(ServerThreads, DropsAClientOfAnotherVersionAfterTellingItToShutDown) {
    auto old = client();
    old->send(signed_frame("c9 srv client online V1.0(12)\n"));
    EXPECT_TRUE(old->wait_for(signed_frame("srv c9 shutdown")));
    EXPECT_TRUE(old->wait_closed());
    EXPECT_TRUE(logged("Client is a different version."));
    EXPECT_TRUE(logged("leaving send_thread for c9"));
    EXPECT_TRUE(test::inbox_frames().empty()) << "its announcement is not taken in";
    // One of this version stays.
    auto current = client("c1");
    EXPECT_TRUE(current->pump(std::chrono::milliseconds(50)));
}

TEST_F(ServerThreads, ForgetsALostClientEverywhereTheConsoleOffersIt) {
    {
        std::lock_guard<std::mutex> names(correspondent_hosts_mutex);
        correspondent_hosts = " srv c1 c10 ";
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        mount_host_options = "<option>c1 <option>c10 ";
        san_connections[0] = "srv pair1 !NEWCON01 WINNT 0 1000-0000-c920-0001 A c1 lp1";
        san_connections[1] = "srv pair1 !NEWCON02 WINNT 0 1000-0000-c920-0002 A c10 lp1";
        san_connections[5] = "srv pair1 !NEWCON03 WINNT 0 1000-0000-c920-0003 B c1 lp2";
    }
    auto peer = client("c1");
    auto other = client("c10");
    peer.reset();
    ASSERT_TRUE(logged("leaving send_thread for c1"));
    EXPECT_TRUE(logged("Connection lost with c1"));
    EXPECT_EQ(correspondent_hosts_copy(), " srv c10 ");
    std::lock_guard<std::mutex> lock(console_lists_mutex);
    EXPECT_EQ(mount_host_options, "<option>c10 ");
    EXPECT_EQ(san_connections[0], "");
    EXPECT_EQ(san_connections[1], "srv pair1 !NEWCON02 WINNT 0 1000-0000-c920-0002 A c10 lp1");
    EXPECT_EQ(san_connections[5], "");
}

TEST_F(ServerThreads, APeerThatCannotProveTheKeyNeverGetsAFrameIn) {
    const std::string frame = signed_frame("evil srv spawn rm -rf /\n");
    struct Case {
        const char* name;
        std::string key;  // "" = sends a frame instead of the handshake
    } cases[] = {
        {"no handshake at all", ""},
        {"another key", "0000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawPeer peer;
        ASSERT_TRUE(peer.connect_to(port));
        if (c.key.empty()) {
            peer.send(frame);
        } else {
            EXPECT_FALSE(peer.authenticate(c.key));
        }
        peer.send(frame);
        EXPECT_TRUE(peer.wait_closed());
        EXPECT_EQ(peer.received().find("ping"), std::string::npos);
    }
    EXPECT_TRUE(test::eventually([] { return client_count == 0; }));
    EXPECT_TRUE(test::inbox_frames().empty());
    const std::string text = log();
    EXPECT_NE(text.find("refused peer 127.0.0.1 (TLS handshake failed: "), std::string::npos) << text;
    EXPECT_NE(text.find("refused peer 127.0.0.1 (wrong node key)"), std::string::npos) << text;
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find("Connection lost"), std::string::npos);
}

TEST_F(ServerThreads, AKeyFileOthersCanReadIsNotUsed) {
    chmod((program_dir + "zov.key").c_str(), 0644);
    test::RawPeer peer;
    ASSERT_TRUE(peer.connect_to(port));
    peer.send(signed_frame("c1 srv client online V1.1a(60)\n"));
    EXPECT_TRUE(peer.wait_closed());
    EXPECT_TRUE(logged("node key readable by group or others, not used: " + program_dir + "zov.key"));
    EXPECT_TRUE(logged("refused peer 127.0.0.1 (no node key here)"));
    EXPECT_TRUE(test::inbox_frames().empty());
    EXPECT_EQ(log().find(key), std::string::npos);
}

}  // namespace
}  // namespace zov

namespace zov {
namespace {

TEST_F(ServerThreads, AClientLostBeforeItsAnnouncementIsHandledIsNeverListed) {
    // It announces itself and is gone before the main loop takes the frame.
    auto brief = client("c7");
    brief.reset();
    ASSERT_TRUE(logged("Connection lost with c7"));
    {
        std::lock_guard<RecursiveTimedMutex> lock(node_link_mutex);
        for (std::string& slot : inbox) slot.clear();  // the main loop took it
    }
    EXPECT_FALSE(add_live_client("c7")) << "listed without a link";
    EXPECT_EQ(correspondent_hosts_copy(), " srv ");

    // One that stays is listed once, and one that comes back is listed anew.
    auto staying = client("c8");
    EXPECT_TRUE(add_live_client("c8"));
    EXPECT_FALSE(add_live_client("c8"));
    auto back = client("c7");
    EXPECT_TRUE(add_live_client("c7"));
    EXPECT_EQ(correspondent_hosts_copy(), " srv c8 c7 ");
}

TEST_F(ServerThreads, APeerThatHasNotProvedTheKeyCostsNoWait) {
    // Strangers that leave at once, send a frame instead of the handshake,
    // or answer wrongly: not one second is spent on any of them, on the
    // accept loop or anywhere else (no send thread is started for them).
    const long before = clock.seconds_waited();
    for (int i = 0; i < 10; ++i) {
        test::RawPeer leaving;
        ASSERT_TRUE(leaving.connect_to(port));
        test::RawPeer framing;
        ASSERT_TRUE(framing.connect_to(port));
        framing.send(signed_frame("x srv client online V1.1a(60)\n"));
        EXPECT_TRUE(framing.wait_closed());
        test::RawPeer wrong;
        ASSERT_TRUE(wrong.connect_to(port));
        EXPECT_FALSE(wrong.authenticate("another key that is long enough"));
    }
    EXPECT_TRUE(test::eventually([&] { return test::occurrences(log(), "refused peer") == 30; })) << log();
    EXPECT_EQ(clock.seconds_waited() - before, 0);
    // A client with the key takes the accept steps: 1 s and 2 s.
    auto peer = client("c1");
    EXPECT_TRUE(test::eventually([&] { return clock.seconds_waited() - before >= 3; }));
}

TEST_F(ServerThreads, StrangersDoNotHoldUpAClientWithTheKey) {
    // Sockets that never speak, and peers that connect and leave at once:
    // each is checked on its own thread, so the accept loop serves the
    // client at once. A second lasts 50 ms here: the old accept loop spent
    // 3 s (150 ms) on each of the 100 before it, 15 s in all.
    clock.set_unit(std::chrono::milliseconds(50));
    std::vector<std::unique_ptr<test::RawPeer>> silent;
    for (int i = 0; i < 100; ++i) {
        silent.push_back(std::make_unique<test::RawPeer>());
        ASSERT_TRUE(silent.back()->connect_to(port));
    }
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) test::RawPeer().connect_to(port);
    });
    const auto start = std::chrono::steady_clock::now();
    auto peer = client("c1");
    const auto taken = std::chrono::steady_clock::now() - start;
    flooding = false;
    flood.join();
    EXPECT_LT(taken, std::chrono::seconds(7));
    // The silent ones are let go after their own time limit (5 s, 2 s here).
    EXPECT_TRUE(logged("refused peer 127.0.0.1 (no answer in time)"));
    for (auto& s : silent) EXPECT_TRUE(s->wait_closed());
    clock.set_unit(one_second);
}

TEST(NodeLinkPort, TakenPortIsReportedWithItsErrorInTheLogAndOnTheConsole) {
    test::TempDir dir;
    log_path = dir / "zov1.log";
    stop_requested = false;
    int port = 0;
    const int taken = test::listen_on_loopback(port);
    ASSERT_GE(taken, 0);
    // Every address of the port: the loopback listener holds it already.
    setenv("ZOV_NODE_PORT", std::to_string(port).c_str(), 1);
    testing::internal::CaptureStderr();
    outer_thread();
    const std::string console = testing::internal::GetCapturedStderr();
    unsetenv("ZOV_NODE_PORT");
    ::close(taken);
    const std::string expected =
        "node link cannot listen on port " + std::to_string(port) + " (bind: Address already in use)";
    const std::string text = test::read_file(log_path);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_LT(text.find(expected), text.find("outer_thread cleanup"));
    EXPECT_NE(console.find(expected), std::string::npos) << console;
    log_path.clear();
}

// A wait for a frame ends when one is stored, and says how much of its
// pass it waited: a limit kept in seconds waited is worn down by what the
// waits took, never by how many there were.
TEST(InboxSignal, AWaitForAFrameEndsAtTheFrameAndCountsWhatItWaited) {
    using namespace std::chrono_literals;
    test::FastClock clock{std::chrono::hours(1), 0ms};  // a pass left to itself lasts an hour
    reset_node_link_state();
    const std::uint64_t seen = inbox_signal.count();
    std::thread writer([] { store_in_inbox("c1 srv ping"); });
    const std::chrono::milliseconds waited = wait_for_frame(seen, 1s);
    writer.join();
    EXPECT_GE(waited, 1ms);
    EXPECT_LT(waited, 1s);
    EXPECT_EQ(wait_for_frame(seen, 1s), 1ms) << "a frame already in ends the wait at once";
    EXPECT_TRUE(inbox_holds_frames());

    platform::WaitLimit limit(2);
    for (int frames = 0; frames < 1000; ++frames) limit.add(wait_for_frame(seen, 1s));
    EXPECT_FALSE(limit.reached()) << "a thousand short passes are a second";
    limit.add(1s);
    EXPECT_TRUE(limit.reached());
    limit.restart();
    EXPECT_FALSE(limit.reached());
    reset_node_link_state();
}

TEST(Correspondents, EachNameOnceWithSingleBlanks) {
    {
        std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
        correspondent_hosts = " srv ";
    }
    EXPECT_TRUE(add_correspondent("c1"));
    EXPECT_TRUE(add_correspondent("c2"));
    EXPECT_FALSE(add_correspondent("c1"));
    EXPECT_EQ(correspondent_hosts_copy(), " srv c1 c2 ");
    remove_correspondent("c1");
    EXPECT_TRUE(add_correspondent("c3"));
    EXPECT_EQ(correspondent_hosts_copy(), " srv c2 c3 ");
}

}  // namespace
}  // namespace zov
