#include "net/client_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "nodelink/connection_registry.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

// A listening socket on a loopback address; accepts on demand.
class Listener {
public:
    explicit Listener(int port, const char* address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &where.sin_addr);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(listen(fd_, 5), 0);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int accept_one() { return accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1;
};

class ClientSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = test::free_port();
        test::write_file(dir / "services", "# test\nkelpd   " + std::to_string(port) +
                                               "/tcp   agent\nzov 4990/tcp\n");
        test::write_file(dir / "hosts", "127.0.0.1 stor1\n127.0.0.2 twice\n127.0.0.1 twice\n");
        setenv("ZOV_SERVICES_FILE", (dir / "services").c_str(), 1);
        setenv("ZOV_HOSTS_FILE", (dir / "hosts").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZOV_SERVICES_FILE");
        unsetenv("ZOV_HOSTS_FILE");
    }
    test::TempDir dir;
    test::RecordingClock clock;
    int port = 0;
};

TEST_F(ClientSocketTest, SendsWholeTextsAndReceivesChunksOfAtMost3200Bytes) {
    Listener listener(port);
    bool connected = false;
    ClientSocket socket("stor1", "kelpd", connected, false, 1);
    ASSERT_TRUE(connected);
    const int peer = listener.accept_one();
    ASSERT_GE(peer, 0);

    const std::string big(200000, 'x');
    std::thread reader([&] {
        std::string got;
        char chunk[65536];
        while (got.size() < big.size()) {
            ssize_t n = recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, big);
    });
    EXPECT_EQ(socket.write(big), static_cast<int>(big.size()));
    reader.join();

    const std::string reply = std::string(3200, 'a') + std::string(100, 'b');
    ASSERT_EQ(send(peer, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string out = "stale";
    EXPECT_EQ(socket.read(out), 3200);
    EXPECT_EQ(out, std::string(3200, 'a'));
    EXPECT_EQ(socket.read(out), 100);
    EXPECT_EQ(out, std::string(100, 'b'));

    close(peer);
    EXPECT_EQ(socket.read(out), 0);
    EXPECT_EQ(out, "");
    // A peer that went away makes sends fail instead of killing the process.
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) result = socket.write(std::string(4096, 'y'));
    EXPECT_EQ(result, -1);
    socket.close();
    EXPECT_EQ(socket.read(out), -1);
    EXPECT_EQ(socket.write("x"), -1);
}

TEST_F(ClientSocketTest, RetriesEveryTwoSecondsWhileTheTimeoutLasts) {
    struct Case {
        int timeout;
        std::string trace;
        std::size_t waits;
    } cases[] = {
        {0, "", 0},
        {1, "agent connect timeout 1\n", 0},
        {2, "agent connect timeout 2\n", 0},
        {7, "agent connect timeout 7\nagent connect timeout 5\nagent connect timeout 3\n"
            "agent connect timeout 1\n", 3},
    };
    for (const Case& c : cases) {
        const std::size_t before = clock.waits().size();
        bool connected = true;
        testing::internal::CaptureStdout();
        ClientSocket socket("stor1", "kelpd", connected, true, c.timeout);  // nobody listens
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.trace) << c.timeout;
        EXPECT_FALSE(connected);
        EXPECT_FALSE(socket.is_open());
        EXPECT_EQ(clock.waits().size() - before, c.waits) << c.timeout;
    }
    for (int wait : clock.waits()) EXPECT_EQ(wait, 2);

    // 60 s: 30 attempts, counting down 60, 58, ..., 2.
    testing::internal::CaptureStdout();
    bool connected = true;
    ClientSocket socket("stor1", "kelpd", connected, true, 60);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 30);
    EXPECT_EQ(trace.rfind("agent connect timeout 60\nagent connect timeout 58\n", 0), 0u);
    EXPECT_NE(trace.find("agent connect timeout 2\n"), std::string::npos);
}

TEST_F(ClientSocketTest, ConnectsOnARetryWhenThePeerComesUp) {
    std::unique_ptr<Listener> listener;
    clock.on_wait(2, [&] { listener = std::make_unique<Listener>(port); });
    bool connected = false;
    testing::internal::CaptureStdout();
    ClientSocket socket("stor1", "kelpd", connected, true, 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "agent connect timeout 10\nagent connect timeout 8\n");
    EXPECT_TRUE(connected);
    const int peer = listener->accept_one();
    EXPECT_EQ(socket.write("hello"), 5);
    char got[8] = {};
    EXPECT_EQ(recv(peer, got, sizeof got, 0), 5);
    close(peer);
}

TEST_F(ClientSocketTest, TriesEachAddressOfTheHostInTurn) {
    Listener listener(port);  // on 127.0.0.1 only; "twice" names 127.0.0.2 first
    bool connected = false;
    ClientSocket socket("twice", "kelpd", connected, false, 0);
    EXPECT_TRUE(connected);
}

TEST_F(ClientSocketTest, UnknownServiceOrHostLeavesItUnconnected) {
    struct Case {
        const char* host;
        const char* service;
        bool trace;
        std::string printed;
    } cases[] = {
        {"stor1", "fake", true, ""},
        {"", "kelpd", true, "Client gethostbyname() failure:11001\nWSA error: Host Not Found\n"},
        {"", "kelpd", false, ""},
    };
    Listener listener(port);
    for (const Case& c : cases) {
        bool connected = true;
        testing::internal::CaptureStdout();
        ClientSocket socket(c.host, c.service, connected, c.trace, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.service;
        EXPECT_FALSE(connected);
        std::string out;
        EXPECT_EQ(socket.read(out), -1);
    }
    // The main run's way: an unconnected object connected later.
    bool connected = true;
    ClientSocket socket("stor1", "fake", connected, false, 0);
    socket.connect_by_service("stor1", "agent", connected, false, 0);  // an alias
    EXPECT_TRUE(connected);
}

TEST_F(ClientSocketTest, CloseEndsAReadBlockedInAnotherThread) {
    Listener listener(port);
    bool connected = false;
    ClientSocket socket("stor1", "kelpd", connected, false, 0);
    ASSERT_TRUE(connected);
    const int peer = listener.accept_one();
    int result = 1;
    std::thread reader([&] {
        std::string out;
        result = socket.read(out);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    socket.close();
    reader.join();
    EXPECT_LE(result, 0);
    close(peer);
}

// The number of descriptors this process holds open.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST_F(ClientSocketTest, AClosedDescriptorIsNotReusedBeforeTheNextConnect) {
    Listener listener(port);
    bool connected = false;
    auto socket = std::make_unique<ClientSocket>("stor1", "kelpd", connected, false, 0);
    ASSERT_TRUE(connected);
    const int peer = listener.accept_one();
    const int held = open_descriptors();
    socket->close();
    // A reader just entering recv must not land on a new socket under the old
    // number: the descriptor stays taken (shut down) until the next connect.
    EXPECT_EQ(open_descriptors(), held);
    std::string out;
    EXPECT_EQ(socket->read(out), -1);
    socket->connect_by_service("stor1", "kelpd", connected, false, 0);
    ASSERT_TRUE(connected);
    const int second_peer = listener.accept_one();
    EXPECT_EQ(open_descriptors(), held + 1);  // the new connection's peer; the old one is released
    socket.reset();
    EXPECT_EQ(open_descriptors(), held);
    close(peer);
    close(second_peer);
}

TEST(ConnectionRegistry, KeepsConnectionsInOrderAndReleasesThem) {
    int pairs[3][2];
    auto registry = std::make_unique<ConnectionRegistry>();
    std::vector<Connection*> made;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pairs[i]), 0);
        made.push_back(new Connection(*registry, pairs[i][0], i + 1));
    }
    made[1]->set_name("cli2");
    auto listed = [&] {
        std::vector<std::pair<int, std::string>> seen;
        registry->for_each([&](Connection& c) { seen.emplace_back(c.number(), c.name()); });
        return seen;
    };
    using Seen = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(listed(), (Seen{{1, ""}, {2, "cli2"}, {3, ""}}));

    // One send, one receive, through the record's own socket.
    made[0]->send_text("srv1 cli1 ping");
    char buffer[64] = {};
    EXPECT_EQ(recv(pairs[0][1], buffer, sizeof buffer, 0), 14);
    send(pairs[0][1], "abc", 3, 0);
    EXPECT_EQ(made[0]->receive(buffer, sizeof buffer), 3);

    // Releasing a record unlinks it and closes its socket.
    delete made[1];
    EXPECT_EQ(listed(), (Seen{{1, ""}, {3, ""}}));
    EXPECT_EQ(recv(pairs[1][1], buffer, sizeof buffer, 0), 0);
    registry->remove(made[0]);  // unlinking twice is harmless
    registry->remove(made[0]);
    registry->add(made[0]);
    EXPECT_EQ(listed(), (Seen{{3, ""}, {1, ""}}));
    EXPECT_EQ(registry->size(), 2);

    // The registry releases what is still listed.
    registry.reset();
    EXPECT_EQ(recv(pairs[0][1], buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(recv(pairs[2][1], buffer, sizeof buffer, 0), 0);
    for (auto& pair : pairs) close(pair[1]);
}

TEST(ConnectionRegistry, ShutDownEndsABlockedReceive) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ConnectionRegistry registry;
    auto* connection = new Connection(registry, pair[0], 1);
    int result = 1;
    std::thread receiver([&] {
        char buffer[16];
        result = connection->receive(buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection->shut_down();
    receiver.join();
    EXPECT_EQ(result, 0);
    close(pair[1]);
}

}  // namespace
}  // namespace zov
