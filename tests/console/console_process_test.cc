// The console of a real server process: it listens where the settings say,
// answers only with a login, and a server whose port is taken runs on
// without a console.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace zov {
namespace {

// A raw HTTP/1.0 exchange on loopback; "" when nothing answered.
std::string http_get(int port, const std::string& target, const std::string& extra_headers = "") {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return answer;
}

class ConsoleProcess : public ::testing::Test {
protected:
    // The pages, as an installation holds them.
    void SetUp() override {
        std::filesystem::copy(std::string(ZOV_SOURCE_DIR) + "/web", server.installation().home() + "/html",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }

    test::TempDir dir;
    test::NodeNetwork network{dir / "net", {"srv"}};
    test::Node server{network, "srv", "server srv\nstor1 srv sub1\nnoupdateservices\n"};
};

TEST_F(ConsoleProcess, ServesOnlyAfterALogin) {
    const int port = test::free_port();
    server.env()["ZOV_HTTP_PORT"] = std::to_string(port);
    std::string output;
    ASSERT_EQ(test::run_program({server.installation().program("zov"), "user", "op"}, &output, {}), 1)
        << "no password on standard input";
    ASSERT_TRUE(server.start()) << server.output();
    EXPECT_NE(server.log().find("console at http://127.0.0.1:" + std::to_string(port) + "/zov/"), std::string::npos);
    EXPECT_NE(server.log().find("console: no users yet"), std::string::npos);

    const std::string refused = http_get(port, "/zov/qf_san_view.htm");
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic"), std::string::npos);
    EXPECT_EQ(refused.find("subsys"), std::string::npos);
    const std::string login = http_get(port, "/zov/qf_san_view.htm", "Accept: text/html\r\n");
    EXPECT_NE(login.find("ZOV console - log in"), std::string::npos) << login;

    test::write_file(dir / "password", "s3cret\n");
    ASSERT_EQ(test::run_program({"/bin/sh", "-c", "\"$0\" user op < \"$1\"", server.installation().program("zov"),
                                 dir / "password"}, &output), 0)
        << output;
    const std::string page = http_get(port, "/zov/qf_san_view.htm", "Authorization: Basic b3A6czNjcmV0\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 300);
    EXPECT_NE(page.find("var cspp = '"), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-store"), std::string::npos);
    const std::string outside = http_get(port, "/zov/../bin/zov.users", "Authorization: Basic b3A6czNjcmV0\r\n");
    EXPECT_EQ(outside.find("pbkdf2"), std::string::npos) << outside;
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ConsoleProcess, ATakenPortLeavesTheServiceRunningWithoutAConsole) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    server.env()["ZOV_HTTP_PORT"] = std::to_string(port);
    ASSERT_TRUE(server.start()) << server.output();
    EXPECT_NE(server.log().find("console not started: cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << server.log();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(), 0);
    close(holder);
}

}  // namespace
}  // namespace zov
