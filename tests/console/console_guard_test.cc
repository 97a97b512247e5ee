// What keeps the console up for its operators whatever strangers send: the
// first look at a request, the waiting room of the HTTP server, the login
// throttle, the session table, the same-site check and the log's guard.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console_access.h"
#include "console/console_settings.h"
#include "console/console_users.h"
#include "console/log_guard.h"
#include "console/login_throttle.h"
#include "platform/http_server.h"
#include "platform/request_head.h"
#include "console/loopback_client.h"
#include "support/test_support.h"

namespace zov {
namespace {

using platform::RequestHead;
using namespace std::chrono_literals;

TEST(RequestHead, JudgesWhatArrivedBeforeKeepingAnyOfIt) {
    const platform::HeadLimits limits;  // 16 KB head, 100 lines, 32 KB body
    const std::string many_lines = [] {
        std::string head = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 101; ++i) head += "X" + std::to_string(i) + ": y\r\n";
        return head;
    }();
    struct Case {
        const char* name;
        std::string received;
        RequestHead::State state;
        int status;
    };
    const std::vector<Case> cases = {
        {"a GET without its blank line waits", "GET /zov/ HTTP/1.1\r\nHost: a\r\n", RequestHead::incomplete, 0},
        {"a whole GET", "GET /zov/ HTTP/1.1\r\nHost: a\r\n\r\n", RequestHead::complete, 0},
        {"a POST waits for its body", "POST /zov/login HTTP/1.1\r\nContent-Length: 10\r\n\r\nuser=", RequestHead::incomplete, 0},
        {"a whole POST", "POST /zov/login HTTP/1.1\r\ncontent-length: 5\r\n\r\nuser=", RequestHead::complete, 0},
        {"a head over 16 KB", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), RequestHead::refused, 431},
        {"over 100 header lines, still coming", many_lines, RequestHead::refused, 431},
        {"over 100 header lines, whole", many_lines + "\r\n", RequestHead::refused, 431},
        {"a body over 32 KB", "POST /zov/login HTTP/1.1\r\nContent-Length: 209715200\r\n\r\n", RequestHead::refused, 413},
        {"a gzip body", "POST /zov/login HTTP/1.1\r\nContent-Length: 4\r\nContent-Encoding: gzip\r\n\r\n", RequestHead::refused, 415},
        {"a chunked body", "POST /zov/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", RequestHead::refused, 411},
        {"a POST without a length", "POST /zov/login HTTP/1.1\r\nHost: a\r\n\r\n", RequestHead::refused, 411},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", RequestHead::refused, 400},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", RequestHead::refused, 400},
        {"a body on a GET", "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", RequestHead::refused, 400},
    };
    for (const Case& c : cases) {
        const RequestHead head = platform::judge_request_head(c.received, limits);
        EXPECT_EQ(head.state, c.state) << c.name;
        EXPECT_EQ(head.status, c.status) << c.name;
    }
    const RequestHead post = platform::judge_request_head("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nuser=GET", limits);
    EXPECT_EQ(post.head_bytes + post.body_bytes, 44u) << "a pipelined request behind it is not part of it";
}

// A console of its own on loopback, with small limits where a test needs them.
class GuardedServer : public ::testing::Test {
protected:
    // Before the members its threads tell of their connections go.
    void TearDown() override { server.shutdown(); }

    void start(platform::WaitingRoomLimits limits = {}) {
        test::write_file(dir / "page.htm", "<p>page</p>\n");
        std::filesystem::create_directories(dir / "adir");
        server.set_default_headers({{"X-Frame-Options", "DENY"}});
        server.set_connection_limits(limits);
        server.set_connection_note([this](const std::string& peer, const std::string& what) {
            std::lock_guard<std::mutex> lock(mutex);
            notes.push_back(peer + " " + what);
        });
        ASSERT_EQ(server.startup("127.0.0.1", 0, dir.path()), 0);
        server.register_extension(
            "/zov",
            [this](platform::HttpExchange& exchange) {
                served += 1;
                server.send_file(exchange, exchange.request.translated_path);
                return 1;
            },
            nullptr);
    }

    // A connection to the server from loopback address 127.0.0.`from`.
    int connect_from(int from) const { return test::connect_from(server.port(), from); }

    // Sends `request` and reads the answer up to the server's close.
    static std::string exchange(int fd, const std::string& request) {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char chunk[4096];
        for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(got));
        close(fd);
        return answer;
    }

    // True when the server closed `fd` (nothing more to read).
    static bool closed_by_server(int fd) {
        char byte;
        return recv(fd, &byte, 1, 0) <= 0;
    }

    std::string joined_notes() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const std::string& note : notes) all += note + "\n";
        return all;
    }

    test::TempDir dir;
    platform::HttpServer server;
    std::atomic<int> served{0};
    std::mutex mutex;
    std::vector<std::string> notes;
};

TEST_F(GuardedServer, SlowClientsHoldNoThreadAndAreDroppedAfterTheWait) {
    platform::WaitingRoomLimits limits;
    limits.request_wait = 500ms;
    start(limits);
    // More slow connections than the server has request threads (64).
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_from(2 + i % 10);
        ASSERT_GE(fd, 0);
        send(fd, "GET /zov/page.htm HTTP/1.1\r\nX-A: b", 34, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // They trickle a byte now and then, so that no single wait for a byte runs out.
    std::atomic<bool> answered{false};
    std::thread trickle([&] {
        while (!answered) {
            for (int fd : slow) send(fd, "b", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(100ms);
        }
    });
    const std::string page = exchange(connect_from(1), "GET /zov/page.htm HTTP/1.0\r\n\r\n");
    answered = true;
    trickle.join();
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    for (int fd : slow) {
        EXPECT_TRUE(closed_by_server(fd));
        close(fd);
    }
    EXPECT_TRUE(test::eventually([&] { return server.connections_held() == 0; }));
    EXPECT_TRUE(test::eventually(
        [&] { return joined_notes().find("127.0.0.2 dropped: no whole request within") != std::string::npos; }))
        << joined_notes();
    EXPECT_EQ(served, 1);
}

TEST_F(GuardedServer, OneAddressHoldsOnlyItsShareAndTheLongestWaiterGivesWay) {
    platform::WaitingRoomLimits limits;
    limits.per_address = 4;
    limits.capacity = 8;
    limits.request_wait = std::chrono::duration_cast<std::chrono::milliseconds>(test::patience());
    start(limits);
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) held.push_back(connect_from(2));
    ASSERT_TRUE(test::eventually([&] { return server.connections_held() == 4; }));
    const std::string fifth = exchange(connect_from(2), "GET /zov/page.htm HTTP/1.0\r\n\r\n");
    EXPECT_EQ(fifth.find("200 OK"), std::string::npos) << "a fifth from one address is refused";
    for (int i = 0; i < 4; ++i) held.push_back(connect_from(3));
    ASSERT_TRUE(test::eventually([&] { return server.connections_held() == 8; }));
    // All places taken: a newcomer from elsewhere is served, the oldest waiter goes.
    const std::string page = exchange(connect_from(4), "GET /zov/page.htm HTTP/1.0\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    EXPECT_TRUE(closed_by_server(held.front()));
    // The waiting room notes what it did on its own thread, maybe after the close.
    const auto noted = [&](const std::string& text) {
        return test::eventually([&] { return joined_notes().find(text) != std::string::npos; });
    };
    EXPECT_TRUE(noted("127.0.0.2 refused: over 4 connections from one address")) << joined_notes();
    EXPECT_TRUE(noted("127.0.0.2 dropped: all places taken")) << joined_notes();
    for (int fd : held) close(fd);
}

TEST_F(GuardedServer, OversizedCompressedAndMalformedRequestsAreRefusedWithTheHeaders) {
    start();
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    std::string headers;
    for (int i = 0; i < 2000; ++i) headers += "X-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    const std::vector<Case> cases = {
        {"many headers", "GET /zov/page.htm HTTP/1.1\r\n" + headers + "\r\n", "HTTP/1.1 431"},
        {"a 200 MB body announced", "POST /zov/page.htm HTTP/1.1\r\nContent-Length: 209715200\r\n\r\nabc", "HTTP/1.1 413"},
        {"a gzip body", "POST /zov/page.htm HTTP/1.1\r\nContent-Length: 3\r\nContent-Encoding: gzip\r\n\r\nabc",
         "HTTP/1.1 415"},
        {"a chunked body", "POST /zov/page.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 411"},
        {"a method the library does not know", "BREW /zov/page.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"a directory", "GET /zov/adir HTTP/1.0\r\n\r\n", "HTTP/1.1 404"},
    };
    for (const Case& c : cases) {
        const std::string answer = exchange(connect_from(1), c.request);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("X-Frame-Options: DENY"), std::string::npos) << c.name << ": " << answer;
    }
    EXPECT_EQ(served, 1) << "only the directory reached the extension";
}

TEST_F(GuardedServer, KeptAliveConnectionsAndPipelinedRequestsAreServed) {
    start();
    const int fd = connect_from(1);
    const std::string two = "GET /zov/page.htm HTTP/1.1\r\nHost: a\r\n\r\nPOST /zov/page.htm HTTP/1.1\r\nContent-Length: 2\r\n"
                            "Connection: close\r\n\r\nab";
    const std::string answer = exchange(fd, two);
    EXPECT_EQ(test::occurrences(answer, "HTTP/1.1 200"), 2) << answer;
    EXPECT_EQ(served, 2);
}

TEST_F(GuardedServer, HttpsKeepsSlowClientsInTheRoomAndRefusesWhatPlainHttpDoesNot) {
    ASSERT_TRUE(test::make_certificate(dir.path()));
    EXPECT_NE(server.use_tls(dir / "cert.pem", dir / "page.htm"), "") << "a key that is none is refused";
    ASSERT_EQ(server.use_tls(dir / "cert.pem", dir / "key.pem"), "");
    platform::WaitingRoomLimits limits;
    limits.request_wait = 2000ms;  // a loaded machine's handshakes must fit in it
    start(limits);
    // Slow clients: some never start the handshake, some stop inside their request.
    std::vector<int> slow;
    for (int i = 0; i < 100; ++i) slow.push_back(connect_from(2 + i % 10));
    std::vector<std::thread> halfway;
    std::atomic<bool> answered{false};
    for (int i = 0; i < 100; ++i) {
        halfway.emplace_back([&, i] {
            const int fd = connect_from(12 + i % 10);
            SSL_CTX* context = SSL_CTX_new(TLS_client_method());
            SSL* tls = SSL_new(context);
            SSL_set_fd(tls, fd);
            if (SSL_connect(tls) == 1) {
                SSL_write(tls, "GET /zov/page.htm HTTP/1.1\r\nX-A: ", 33);
                while (!answered && SSL_write(tls, "b", 1) == 1) std::this_thread::sleep_for(100ms);
            }
            SSL_free(tls);
            SSL_CTX_free(context);
            close(fd);
        });
    }
    const std::string page = test::https_exchange(connect_from(1), "GET /zov/page.htm HTTP/1.0\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    const std::string big = test::https_exchange(connect_from(1), "GET /zov/page.htm HTTP/1.1\r\nX: " + std::string(20000, 'x'));
    EXPECT_EQ(big.rfind("HTTP/1.1 431", 0), 0u) << big.substr(0, 100);
    const std::string plain = exchange(connect_from(1), "GET /zov/page.htm HTTP/1.0\r\n\r\n");
    EXPECT_EQ(plain.find("page"), std::string::npos) << "no page over plain HTTP";
    for (int fd : slow) {
        EXPECT_TRUE(closed_by_server(fd));
        close(fd);
    }
    answered = true;
    for (std::thread& client : halfway) client.join();
    EXPECT_TRUE(test::eventually([&] { return server.connections_held() == 0; }));
    EXPECT_EQ(served, 1);
}

TEST(LoginThrottle, WaitsGrowAfterTheFreeFailuresAndEndWithASuccessOrQuiet) {
    LoginThrottle::Limits limits;
    LoginThrottle throttle(limits);
    const auto t0 = LoginThrottle::Clock::now();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(throttle.may_try("10.0.0.1", "op", t0)) << i;
        throttle.failed("10.0.0.1", "op", t0);
    }
    EXPECT_FALSE(throttle.may_try("10.0.0.1", "op", t0 + 999ms));
    EXPECT_FALSE(throttle.may_try("10.0.0.2", "op", t0)) << "the user name is slowed down from any address";
    EXPECT_FALSE(throttle.may_try("10.0.0.1", "ann", t0)) << "and the address for any name";
    EXPECT_TRUE(throttle.may_try("10.0.0.2", "ann", t0));
    EXPECT_TRUE(throttle.may_try("10.0.0.1", "op", t0 + 1000ms));
    throttle.failed("10.0.0.1", "op", t0 + 1000ms);
    EXPECT_FALSE(throttle.may_try("10.0.0.1", "op", t0 + 2999ms)) << "the wait doubles";
    EXPECT_TRUE(throttle.may_try("10.0.0.1", "op", t0 + 3000ms));
    for (int i = 0; i < 30; ++i) throttle.failed("10.0.0.1", "op", t0 + 3000ms);
    EXPECT_FALSE(throttle.may_try("10.0.0.1", "op", t0 + 62s));
    EXPECT_TRUE(throttle.may_try("10.0.0.1", "op", t0 + 63s)) << "never longer than a minute";
    throttle.succeeded("10.0.0.1", "op");
    EXPECT_TRUE(throttle.may_try("10.0.0.1", "op", t0 + 63s));

    LoginThrottle small({5, 1000ms, 60000ms, 16});
    for (int i = 0; i < 1000; ++i) small.failed("10.1." + std::to_string(i), "u" + std::to_string(i), t0);
    for (int i = 0; i < 5; ++i) small.failed("10.9.9.9", "victim", t0 + 1ms);
    EXPECT_FALSE(small.may_try("10.9.9.9", "x", t0 + 1ms)) << "the newest counts stay in a full table";
}

TEST(ConsoleLogin, GuessesAreRefusedWithoutAHashAndTheRightPasswordWorksAfterwards) {
    test::TempDir dir;
    const std::string path = dir / "zov.users";
    ASSERT_EQ(set_console_user(path, "op", "right"), "");
    reset_console_access();

    // An unknown user costs a hash as a known one does.
    auto time_of = [&](const std::string& user) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(try_login(path, user, "wrong", "10.0.0." + user), LoginAnswer::refused);
        return std::chrono::steady_clock::now() - start;
    };
    std::vector<std::chrono::nanoseconds> known, unknown;
    for (int i = 0; i < 3; ++i) {
        known.push_back(time_of("op"));
        unknown.push_back(time_of("nobody" + std::to_string(i)));
        reset_console_access();
    }
    std::sort(known.begin(), known.end());
    std::sort(unknown.begin(), unknown.end());
    EXPECT_GT(unknown[1] * 4, known[1]) << "unknown " << unknown[1].count() << " ns, known " << known[1].count();

    for (int i = 0; i < 5; ++i) EXPECT_EQ(try_login(path, "op", "guess" + std::to_string(i), "10.0.0.9"), LoginAnswer::refused);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(try_login(path, "op", "guess", "10.0.0.9"), LoginAnswer::throttled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, known[1] * 20) << "200 refusals cost less than 20 hashes";
    EXPECT_EQ(try_login(path, "op", "right", "10.0.0.10"), LoginAnswer::throttled) << "the name is slowed down too";
    EXPECT_TRUE(test::eventually([&] { return try_login(path, "op", "right", "10.0.0.10") == LoginAnswer::accepted; }))
        << "the right password works once the guesser stops";
    reset_console_access();
}

TEST(ConsoleSessions, ALoginPushesOutOnlyItsOwnUsersOldestSessions) {
    test::TempDir dir;
    const std::string path = dir / "zov.users";
    ASSERT_EQ(set_console_user(path, "op", "pw"), "");
    ASSERT_EQ(set_console_user(path, "mallory", "pw"), "");
    reset_console_access();
    const std::string op = start_console_session("op", path);
    const std::string first = start_console_session("mallory", path);
    for (int i = 0; i < 3000; ++i) ASSERT_FALSE(start_console_session("mallory", path).empty());
    platform::HttpRequest request;
    request.headers = {{"cookie", "zov_session=" + op}};
    EXPECT_EQ(authenticated_user(request, path), "op");
    request.headers = {{"cookie", "zov_session=" + first}};
    EXPECT_EQ(authenticated_user(request, path), "") << "mallory's own oldest session made room";
    reset_console_access();
}

TEST(SameSite, ComparesWithTheConsolesOwnNamesNotTheHostTheClientSends) {
    test::TempDir dir;
    test::write_file(dir / "zov.ini", "server srv\nConsole_Names zov.example.org, 10.1.2.3\nisapi x\n");
    const ConsoleSettings settings = read_console_settings(dir / "zov.ini");
    ASSERT_EQ(settings.names, (std::vector<std::string>{"zov.example.org", "10.1.2.3"}));
    set_console_sites(console_sites("0.0.0.0", 8080, settings.names));
    struct Case {
        const char* host;
        const char* origin;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"evil.example:8080", "http://evil.example:8080", false},  // DNS rebinding: Host and Origin agree
        {"zov.example.org:8080", "http://ZOV.example.org:8080", true},
        {"10.1.2.3:8080", "http://10.1.2.3:8080", true},
        {"127.0.0.1:8080", "http://127.0.0.1:8080", true},
        {"localhost:8080", "http://localhost:8080", true},
        {"zov.example.org:8080", "http://zov.example.org:9090", false},
        {"zov.example.org:8080", "http://zov.example.org", false},
    };
    for (const Case& c : cases) {
        platform::HttpRequest request;
        request.headers = {{"host", c.host}, {"origin", c.origin}};
        EXPECT_EQ(same_site(request), c.passes) << c.origin;
    }
    const std::vector<std::string> default_port = console_sites("10.1.2.3", 80, {});
    EXPECT_NE(std::find(default_port.begin(), default_port.end(), "10.1.2.3"), default_port.end());
    set_console_sites({});
}

TEST(LogGuard, OutsideTextIsBoundedAndPrintable) {
    EXPECT_EQ(log_safe("plain text"), "plain text");
    EXPECT_EQ(log_safe("a\x1b[31mred\r\nb\\"), "a\\x1b[31mred\\x0d\\x0ab\\x5c");
    EXPECT_EQ(log_safe("\xc3\xa9"), "\\xc3\\xa9");
    EXPECT_EQ(log_safe(std::string(8192, 'x')), std::string(120, 'x') + "...(8072 more bytes)");
}

TEST(LogGuard, RepeatedRefusalsAreCounted) {
    std::vector<std::string> lines;
    RefusalLog refusals([&](const std::string& line) { lines.push_back(line); }, 60s, 4);
    const auto t0 = RefusalLog::Clock::now();
    for (int i = 0; i < 8000; ++i) refusals.refused("cross-site post", "10.0.0.1", "refused " + std::to_string(i), t0);
    EXPECT_EQ(lines, std::vector<std::string>{"refused 0"});
    refusals.refused("cross-site post", "10.0.0.1", "refused later", t0 + 61s);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "console: 7999 more refused (cross-site post from 10.0.0.1)");
    EXPECT_EQ(lines[2], "refused later");
    for (int i = 0; i < 1000; ++i) {
        refusals.refused("login failed", "10.2." + std::to_string(i), "failed " + std::to_string(i), t0 + 61s);
    }
    EXPECT_LE(lines.size(), 3u + 4u + 1u) << "many addresses share one count beyond the table";
}

}  // namespace
}  // namespace zov
