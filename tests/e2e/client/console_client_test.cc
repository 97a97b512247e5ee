// `zov job history`, `zov job run-lines` and `zov nodes` as an operator runs
// them from another installation, against a real server with a client and
// a run in its history; how the client says that it cannot do its work; and
// a console served over HTTPS, whose certificate the client must trust.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "e2e/handwritten_job.h"
#include "support/test_support.h"

namespace zov {
namespace {

// An operator's installation beside a server's network, and `zov` run from it.
class ClientStand : public ::testing::Test {
protected:
    // The console user "operator" on the server `srv`.
    void add_operator(test::Node& srv) {
        std::string output;
        ASSERT_EQ(test::run_program({"/bin/sh", "-c", "echo 'tape-2026' | \"$0\" user operator",
                                     srv.installation().program("zov")},
                                    &output, network.env()),
                  0)
            << output;
    }

    // `zov ARGS...` from the operator's installation: its exit code, with
    // what it wrote to standard output in `out` (standard error dropped) or,
    // with `errors`, what it wrote to standard error.
    int zov(const std::vector<std::string>& args, std::string& out, std::map<std::string, std::string> env,
            bool errors = false) {
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         errors ? "exec \"$@\" 2>&1 >/dev/null" : "exec \"$@\" 2>/dev/null", "sh",
                                         operator_home.program("zov")};
        argv.insert(argv.end(), args.begin(), args.end());
        env["ZOV_HTTP_PORT"] = network.env().at("ZOV_HTTP_PORT");
        env["HOME"] = dir / "home";
        return test::run_program(argv, &out, env);
    }

    const std::map<std::string, std::string> login = {{"ZOV_CONSOLE_USER", "operator"},
                                                      {"ZOV_CONSOLE_PASSWORD", "tape-2026"}};

    test::TempDir dir;
    test::NodeNetwork network{dir.path(), {"srv", "c1"}};
    test::Installation operator_home{dir / "operator"};
};

class ConsoleClient : public ClientStand {
protected:
    void SetUp() override {
        test::write_handwritten_job(jobs(""), "stor1_quick",
                                    "srv undo srv # agent_host srv Script undo_stor1_quick\nsrv delay 1\nsrv delay 1\n");
        test::write_handwritten_job(jobs(""), "stor1_bad",
                                    "srv undo srv # agent_host srv Script undo_stor1_bad\nstor9 cli show d1\n");
        ASSERT_TRUE(srv.start()) << srv.output();
        ASSERT_TRUE(c1.start()) << c1.output();
        ASSERT_TRUE(c1.wait_for("executing: srv c1 clientstart")) << c1.log();
        ASSERT_TRUE(srv.wait_for("console at http://")) << srv.log();
        add_operator(srv);
        // A run in the history: a job that cannot start fails at once.
        test::write_file(jobs("zov0.new"), "script stor1_none\n");
        std::rename(jobs("zov0.new").c_str(), jobs("zov0.ext").c_str());
        ASSERT_TRUE(test::eventually([&] { return test::file_exists(jobs("zov0.sta")); })) << srv.log();
        operator_home.write_ini("server localhost\n");
    }

    std::string jobs(const std::string& file) { return srv.installation().bin() + "jobs/" + file; }

    test::Node srv{network, "srv", "server srv\nstor1 srv none\nnoupdateservices\n"};
    test::Node c1{network, "c1", "server srv\nnoupdateservices\n"};
};

TEST_F(ConsoleClient, ShowsTheRunsTheirLinesAndTheNodes) {
    std::string out;
    ASSERT_EQ(zov({"job", "history"}, out, login), 0) << out;
    EXPECT_EQ(out.rfind("RUN", 0), 0u) << out;
    EXPECT_NE(out.find("stor1_none"), std::string::npos) << out;
    EXPECT_NE(out.find("failure"), std::string::npos) << out;
    EXPECT_NE(out.find("request file: cannot open script file"), std::string::npos) << out;

    ASSERT_EQ(zov({"job", "history", "stor1_none", "--json"}, out, login), 0) << out;
    EXPECT_NE(out.find("\"job\": \"stor1_none\""), std::string::npos) << out;
    ASSERT_EQ(zov({"job", "history", "stor1_other"}, out, login), 0) << out;
    EXPECT_EQ(out.find("stor1_none"), std::string::npos) << out;

    ASSERT_EQ(zov({"job", "run-lines", "1"}, out, login), 0) << out;
    EXPECT_EQ(out.rfind("stor1_none: failure: cannot open script file", 0), 0u) << out;

    ASSERT_EQ(zov({"nodes"}, out, login), 0) << out;
    EXPECT_EQ(out, "srv (server)\nc1\n");

    // The login from a file only its owner may read.
    std::filesystem::create_directories(dir / "home/.zov");
    test::write_file(dir / "home/.zov/console", "operator:tape-2026\n");
    chmod((dir / "home/.zov/console").c_str(), 0600);
    ASSERT_EQ(zov({"nodes"}, out, {}), 0) << out;
    EXPECT_EQ(out, "srv (server)\nc1\n");
}

TEST_F(ConsoleClient, ListsRunsAndFollowsJobsToTheirEnd) {
    std::string out;
    ASSERT_EQ(zov({"job", "list"}, out, login), 0) << out;
    EXPECT_NE(out.find("stor1_quick"), std::string::npos) << out;
    EXPECT_NE(out.find("stor1_bad"), std::string::npos) << out;

    ASSERT_EQ(zov({"job", "show", "stor1_quick"}, out, login), 0) << out;
    EXPECT_NE(out.find("method              clone\n"), std::string::npos) << out;
    EXPECT_NE(out.find("units               D1\n"), std::string::npos) << out;
    ASSERT_EQ(zov({"storage", "--json"}, out, login), 0) << out;
    EXPECT_NE(out.find("\"units\""), std::string::npos) << out;

    EXPECT_EQ(zov({"job", "run", "stor1_quick", "--wait"}, out, login), 0) << out;
    EXPECT_EQ(out.rfind("stor1_quick: started\n", 0), 0u) << out;
    EXPECT_NE(out.find("stor1_quick: complete\n"), std::string::npos) << out;

    EXPECT_EQ(zov({"job", "run", "stor1_bad", "--wait"}, out, login), 1) << out;
    EXPECT_NE(out.find("stor1_bad: failure: "), std::string::npos) << out;
    EXPECT_NE(out.find("client not online"), std::string::npos) << out;

    // The run has ended: while the service shows its end, and after, there
    // is nothing to abort.
    std::string err;
    EXPECT_EQ(zov({"job", "abort"}, err, login, true), 1) << err;
    const bool on_show = err.find("the console refused (409): the job has ended: nothing to abort") != std::string::npos;
    EXPECT_TRUE(on_show || err.find("the console refused (409): no job runs") != std::string::npos) << err;
    EXPECT_TRUE(test::eventually([&] {
        return zov({"job", "abort"}, err, login, true) == 1 &&
               err.find("the console refused (409): no job runs") != std::string::npos;
    })) << err;
    EXPECT_EQ(zov({"job", "run", "stor1_missing"}, err, login, true), 1);
    EXPECT_NE(err.find("the console refused (404): no job stor1_missing"), std::string::npos) << err;
}

TEST_F(ConsoleClient, SaysWhyItCannotDoItsWork) {
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::free_port());
    std::map<std::string, std::string> wrong = login;
    wrong["ZOV_CONSOLE_PASSWORD"] = "guess";
    std::map<std::string, std::string> elsewhere = login;
    elsewhere["ZOV_CONSOLE_URL"] = unreachable;
    std::filesystem::create_directories(dir / "home/.zov");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int code;
        std::string error;
    } cases[] = {
        {{"job", "history"}, wrong, 1, "the console refused (401): log in"},
        {{"job", "history"}, elsewhere, 1, "console not reached: cannot connect: " + unreachable},
        {{"job", "run-lines", "99"}, login, 1, "the console refused (404): no run 99"},
        {{"job", "frobnicate"}, login, 2, "usage: zov job list"},
        {{"nodes", "--fast"}, login, 2, "unknown option --fast"},
        {{"nodes"}, {}, 1, "no login: set ZOV_CONSOLE_USER"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(zov(c.args, err, c.env, true), c.code) << c.args[0] << " " << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // A login file that others may read is not used.
    test::write_file(dir / "home/.zov/console", "operator:tape-2026\n");
    chmod((dir / "home/.zov/console").c_str(), 0644);
    std::string err;
    EXPECT_EQ(zov({"nodes"}, err, {}, true), 1);
    EXPECT_NE(err.find("login file readable by group or others, not used"), std::string::npos) << err;
}

// A self-signed certificate for this machine's "localhost" and 127.0.0.1 in
// `dir`/NAME.crt with its key NAME.key (readable by its owner only); false
// when the openssl tool failed.
bool make_certificate(const std::string& dir, const std::string& name) {
    std::string output;
    const std::string key = dir + "/" + name + ".key";
    const int made = test::run_program(
        {"/bin/sh", "-c", "exec openssl \"$@\"", "sh", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         key, "-out", dir + "/" + name + ".crt", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=DNS:localhost,IP:127.0.0.1", "-days", "2"},
        &output);
    return made == 0 && chmod(key.c_str(), 0600) == 0;
}

// A console that serves HTTPS with a certificate of its own.
class ConsoleClientOverHttps : public ClientStand {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_certificate(dir.path(), "console"));
        ASSERT_TRUE(make_certificate(dir.path(), "stranger"));
        ASSERT_TRUE(srv.start()) << srv.output();
        ASSERT_TRUE(srv.wait_for("console at https://127.0.0.1:")) << srv.log();
        add_operator(srv);
        operator_home.write_ini("server localhost\n");
    }

    std::string url() const { return "https://127.0.0.1:" + network.env().at("ZOV_HTTP_PORT"); }

    test::Node srv{network, "srv",
                   "server srv\nstor1 srv none\nnoupdateservices\nconsole_cert " + dir / "console.crt" +
                       "\nconsole_key " + dir / "console.key" + "\n"};
};

// The client trusts the certificate that ZOV_CONSOLE_CA names, and neither
// a console whose certificate it was not given nor one that shows another.
TEST_F(ConsoleClientOverHttps, TrustsTheNamedCertificateAndNoOther) {
    std::map<std::string, std::string> trusted = login;
    trusted["ZOV_CONSOLE_URL"] = url();
    trusted["ZOV_CONSOLE_CA"] = dir / "console.crt";
    std::string out;
    ASSERT_EQ(zov({"nodes"}, out, trusted), 0) << out;
    EXPECT_EQ(out, "srv (server)\n");
    ASSERT_EQ(zov({"job", "history", "--json"}, out, trusted), 0) << out;
    EXPECT_NE(out.find("\"runs\""), std::string::npos) << out;

    std::map<std::string, std::string> unnamed = trusted;
    unnamed["ZOV_CONSOLE_CA"] = "";
    std::map<std::string, std::string> another = trusted;
    another["ZOV_CONSOLE_CA"] = dir / "stranger.crt";
    for (const auto& env : {unnamed, another}) {
        std::string err;
        EXPECT_EQ(zov({"nodes"}, err, env, true), 1) << err;
        EXPECT_NE(err.find("console not reached: the server's certificate is not trusted: " + url()), std::string::npos)
            << err;
    }
}

}  // namespace
}  // namespace zov
