// A real server's console under attack from strangers: 500 slow
// connections, a gzip bomb, a million headers, a flood of cross-site posts
// with huge headers and a password guesser, all at once, while a logged-in
// operator keeps fetching the storage page and the monitor. The operator's
// pages answer throughout; the service's memory and its log stay small.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/loopback_client.h"
#include "support/test_support.h"

namespace zov {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long memory_bound_kb = 1024 * 1024;  // sanitizers keep freed memory and shadow it
#else
constexpr long memory_bound_kb = 100 * 1024;
#endif

using test::connect_from;

bool send_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

// One answer on a kept-alive connection: its head and as much body as it
// announces; "" when the connection ended first.
std::string read_answer(int fd) {
    std::string buffer;
    char chunk[16384];
    std::size_t head_end = std::string::npos, length = 0;
    for (;;) {
        if (head_end != std::string::npos && buffer.size() >= head_end + 4 + length) return buffer;
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return head_end == std::string::npos ? "" : buffer;
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (head_end == std::string::npos && (head_end = buffer.find("\r\n\r\n")) != std::string::npos) {
            const std::size_t at = buffer.find("Content-Length: ");
            length = at < head_end ? std::strtoul(buffer.c_str() + at + 16, nullptr, 10) : 0;
        }
    }
}

// One request on a new connection from 127.0.0.`from`, answered whole.
std::string ask(int port, int from, const std::string& request) {
    const int fd = connect_from(port, from);
    if (fd < 0) return "";
    const std::string answer = send_all(fd, request) ? read_answer(fd) : "";
    close(fd);
    return answer;
}

// A gzip body that `inflated` bytes of zeros pack into.
std::string gzip_of_zeros(std::size_t inflated) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::string out;
    unsigned char buffer[65536];
    for (std::size_t done = 0; done < inflated;) {
        const std::size_t piece = std::min(zeros.size(), inflated - done);
        done += piece;
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(piece);
        const int flush = done == inflated ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

pid_t pid_of_run(const std::string& home) {
    // The service's own process: the one whose executable is the installation's zov.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe.string() == home + "/bin/zov") return static_cast<pid_t>(std::stol(entry.path().filename()));
    }
    return -1;
}

class ConsoleAbuse : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(std::string(ZOV_SOURCE_DIR) + "/web", server.installation().home() + "/html",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        port = test::free_port();
        server.env()["ZOV_HTTP_PORT"] = std::to_string(port);
        test::write_file(dir / "password", "op-secret\n");
        std::string output;
        ASSERT_EQ(test::run_program({"/bin/sh", "-c", "\"$0\" user op < \"$1\"", server.installation().program("zov"),
                                     dir / "password"}, &output), 0)
            << output;
    }

    test::TempDir dir;
    test::NodeNetwork network{dir / "net", {"srv"}};
    test::Node server{network, "srv", "server srv\nstor1 srv sub1\nnoupdateservices\n"};
    int port = 0;
};

TEST_F(ConsoleAbuse, AnOperatorsPagesAnswerWhileStrangersAttackAndMemoryAndLogStaySmall) {
    ASSERT_TRUE(server.start()) << server.output();
    const pid_t pid = pid_of_run(server.installation().home());
    ASSERT_GT(pid, 0);

    // The operator logs in before the attack.
    const std::string form = "user=op&password=op-secret";
    const std::string login = ask(port, 1, "POST /zov/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                               std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    const std::size_t cookie_at = login.find("zov_session=");
    ASSERT_NE(cookie_at, std::string::npos) << login;
    const std::string cookie = login.substr(cookie_at, login.find(';', cookie_at) - cookie_at);
    const std::uintmax_t log_before = std::filesystem::file_size(server.log_file());
    const auto attack_start = std::chrono::steady_clock::now();

    std::atomic<bool> stop{false};
    std::atomic<long> slow_open{0}, bombs{0}, header_bytes{0}, cross_site{0}, guesses{0};
    std::vector<std::thread> strangers;
    struct Join {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Join() {
            stop = true;
            for (std::thread& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
    } join{stop, strangers};
    // 500 slow connections from 20 addresses, each trickling a request that never ends.
    strangers.emplace_back([&] {
        std::vector<int> fds(500, -1);
        while (!stop) {
            for (int n = 0; n < 500 && !stop; ++n) {
                if (fds[n] >= 0 && send(fds[n], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
                if (fds[n] >= 0) close(fds[n]);
                fds[n] = connect_from(port, 2 + n % 20);
                if (fds[n] >= 0 && send_all(fds[n], "GET /zov/qf_san_view.htm HTTP/1.1\r\nHost: x\r\nX-Slow: ")) slow_open += 1;
            }
            std::this_thread::sleep_for(200ms);
        }
        for (int fd : fds) close(fd);
    });
    // Gzip bombs at the login: a small body that inflates to 100 MB, and a big one.
    const std::string small_bomb = gzip_of_zeros(std::size_t(30) << 20);
    const std::string big_bomb = gzip_of_zeros(std::size_t(400) << 20);
    strangers.emplace_back([&] {
        while (!stop) {
            for (const std::string* bomb : {&small_bomb, &big_bomb}) {
                ask(port, 30, "POST /zov/login HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                  std::to_string(bomb->size()) + "\r\n\r\n" + *bomb);
                bombs += 1;
                std::this_thread::sleep_for(10ms);
            }
        }
    });
    // A million headers of 1 KB each on one request.
    strangers.emplace_back([&] {
        const int fd = connect_from(port, 31);
        std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
        if (fd >= 0 && send_all(fd, "GET /zov/qf_san_view.htm HTTP/1.1\r\nHost: x\r\n")) {
            for (int i = 0; i < 1000000 && !stop && send_all(fd, line); ++i) header_bytes += static_cast<long>(line.size());
        }
        close(fd);
    });
    // Cross-site posts with 7 KB Origin and Referer headers and terminal escapes, on kept-alive connections.
    for (int t = 0; t < 4; ++t) {
        strangers.emplace_back([&, t] {
            const std::string site = "http://evil.example/\x1b[2J" + std::string(7000, 'o');
            const std::string post = "POST /zov/qf_job.htm HTTP/1.1\r\nHost: x\r\nOrigin: " + site + "\r\nReferer: " + site +
                                     "\r\nContent-Length: 0\r\n\r\n";
            int fd = -1;
            for (int sent = 0; sent < 2000 && !stop;) {
                if (fd < 0) fd = connect_from(port, 32 + t);
                if (fd < 0 || !send_all(fd, post) || read_answer(fd).empty()) {
                    close(fd);
                    fd = -1;
                    std::this_thread::sleep_for(10ms);
                    continue;
                }
                cross_site += 1;
                sent += 1;
            }
            close(fd);
        });
    }
    // A password guesser: form logins and Basic credentials for "op" from 8 addresses.
    for (int t = 0; t < 8; ++t) {
        strangers.emplace_back([&, t] {
            int fd = -1;
            while (!stop) {
                if (fd < 0) fd = connect_from(port, 40 + t);
                const std::string guess = "user=op&password=guess" + std::to_string(guesses.load());
                const bool answered =
                    fd >= 0 &&
                    send_all(fd, "POST /zov/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(guess.size()) +
                                     "\r\n\r\n" + guess) &&
                    !read_answer(fd).empty() &&
                    send_all(fd, "GET /zov/qf_san_view.htm HTTP/1.1\r\nHost: x\r\nAuthorization: Basic b3A6Z3Vlc3M=\r\n\r\n") &&
                    !read_answer(fd).empty();
                if (answered) {
                    guesses += 2;
                    // Thousands of guesses a second, and room for the tests that run beside it.
                    std::this_thread::sleep_for(2ms);
                    continue;
                }
                close(fd);
                fd = -1;
                std::this_thread::sleep_for(10ms);
            }
            close(fd);
        });
    }

    // Meanwhile the operator's pages answer, again and again.
    ASSERT_TRUE(test::eventually([&] { return slow_open >= 500; }));
    int answered = 0;
    double slowest_ms = 0;
    for (int round = 0; round < 10; ++round) {
        for (const char* page : {"/zov/qf_san_view.htm", "/zov/qf_mon.htm"}) {
            const auto start = std::chrono::steady_clock::now();
            const std::string answer =
                ask(port, 1, std::string("GET ") + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                                 "\r\nConnection: close\r\n\r\n");
            slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << page << ": " << answer.substr(0, 200);
            answered += answer.rfind("HTTP/1.1 200", 0) == 0;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(test::eventually([&] { return cross_site >= 8000; })) << cross_site;
    stop = true;
    for (std::thread& stranger : strangers) stranger.join();
    const auto attack_end = std::chrono::steady_clock::now();

    // What was refused and not written is counted in the log.
    EXPECT_TRUE(server.wait_for("more refused (cross-site post from 127.0.0.32)"));
    const long peak_kb = status_kb(pid, "VmHWM");
    const std::uintmax_t log_growth = std::filesystem::file_size(server.log_file()) - log_before;
    // A refusal that repeats is counted, and the count written, once a window (a minute of the
    // service's time): the log grows with the windows the attack lasted (and the counts written
    // after it), not with its requests (tens of thousands, a hundred bytes a line each if
    // written). A slow machine's attack lasts more windows.
    const double window_s = 60 * std::stod(network.env().at("ZOV_TIME_SCALE"));
    const double windows = std::chrono::duration<double>(attack_end - attack_start).count() / window_s;
    const auto log_bound = static_cast<std::uintmax_t>(64 * 1024 + (windows + 2) * 32 * 1024);
    std::printf("operator pages answered %d, slowest %.0f ms; %ld slow connections opened, %ld bombs, %ld header bytes "
                "taken, %ld cross-site posts, %ld guesses; service peak %ld kB; log +%ju bytes\n",
                answered, slowest_ms, slow_open.load(), bombs.load(), header_bytes.load(), cross_site.load(),
                guesses.load(), peak_kb, log_growth);
    EXPECT_EQ(answered, 20);
    EXPECT_GT(bombs, 0);
    // What the kernel buffers on both sides and the drain after the refusal, not the gigabyte.
    EXPECT_LT(header_bytes, 16L << 20) << "the million headers are cut off after a few kilobytes";
    EXPECT_GT(peak_kb, 0);
    EXPECT_LT(peak_kb, memory_bound_kb);
    EXPECT_LT(log_growth, log_bound) << "over " << windows << " windows";
    const std::string log = server.log();
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "no terminal escapes reach the log";
    EXPECT_EQ(server.stop(), 0);
}

// Plain HTTP carries the login and the session in the clear: asked to listen
// beyond this machine, the service keeps its console off and says why.
TEST_F(ConsoleAbuse, NoPlainConsoleBeyondLoopback) {
    for (const char* address : {"0.0.0.0", "::"}) {
        server.env()["ZOV_HTTP_ADDRESS"] = address;
        ASSERT_TRUE(server.start()) << server.output();
        EXPECT_NE(server.log().find(std::string("console not started: plain HTTP is served on a loopback address "
                                                "only, and ZOV_HTTP_ADDRESS is ") + address),
                  std::string::npos)
            << server.log();
        EXPECT_LT(connect_from(port, 1), 0) << address;
        EXPECT_TRUE(server.running());
        EXPECT_EQ(server.stop(), 0);
    }
}

// With a certificate and a key that only its owner reads, the console
// serves HTTPS, on any address; its cookie is Secure and its pages ask the
// browser to keep to HTTPS. A key that others can read is not used.
TEST_F(ConsoleAbuse, HttpsWithACertificateAndAKeyOnlyItsOwnerReads) {
    ASSERT_TRUE(test::make_certificate(dir.path()));
    server.installation().write_ini("server srv\nstor1 srv sub1\nnoupdateservices\nconsole_cert " + dir / "cert.pem" +
                                    "\nconsole_key " + dir / "key.pem" + "\n");
    server.env()["ZOV_HTTP_ADDRESS"] = "0.0.0.0";
    ::chmod((dir / "key.pem").c_str(), 0644);
    ASSERT_TRUE(server.start()) << server.output();
    EXPECT_NE(server.log().find("console not started: console key readable by group or others, not used: " + dir / "key.pem"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(server.stop(), 0);

    ::chmod((dir / "key.pem").c_str(), 0600);
    // A port that was free a moment ago may be some parallel test's by now,
    // on any address: then another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(server.start()) << server.output();
        if (server.log().find("console not started: cannot listen") == std::string::npos) break;
        EXPECT_EQ(server.stop(), 0);
        port = test::free_port();
        server.env()["ZOV_HTTP_PORT"] = std::to_string(port);
    }
    EXPECT_NE(server.log().find("console at https://0.0.0.0:" + std::to_string(port) + "/zov/"), std::string::npos)
        << server.log();
    const std::string form = "user=op&password=op-secret";
    const std::string login = test::https_exchange(
        connect_from(port, 1), "POST /zov/login HTTP/1.1\r\nHost: localhost\r\nOrigin: https://localhost:" +
                                   std::to_string(port) + "\r\nContent-Length: " + std::to_string(form.size()) +
                                   "\r\nConnection: close\r\n\r\n" + form);
    const std::size_t cookie_at = login.find("Set-Cookie: zov_session=");
    ASSERT_NE(cookie_at, std::string::npos) << login;
    const std::string set_cookie = login.substr(cookie_at, login.find("\r\n", cookie_at) - cookie_at);
    EXPECT_NE(set_cookie.find("; Secure"), std::string::npos) << set_cookie;
    const std::string cookie = set_cookie.substr(12, set_cookie.find(';') - 12);
    const std::string page = test::https_exchange(
        connect_from(port, 1), "GET /zov/qf_san_view.htm HTTP/1.1\r\nHost: localhost\r\nCookie: " + cookie +
                                   "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 300);
    EXPECT_NE(page.find("Strict-Transport-Security: max-age="), std::string::npos);
    const std::string plain = ask(port, 1, "GET /zov/login.htm HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(plain.find("HTTP/1.1 200"), std::string::npos) << "nothing over plain HTTP";
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace zov
