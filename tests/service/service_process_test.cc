// The zov program as an operator and the service manager see it: a real
// process in a temporary installation on a simulated host.
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace zov {
namespace {

using test::read_file;
using test::write_file;

class ZovProcess : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(host_dir() + "system.log", "0x80001775 1700000000\n");
        write_file(services, "kelpd 1/tcp\n");
        install.write_ini("server node1\nstor1 node1 sub1\n");
    }

    std::string host_dir() const { return dir / "san/hosts/node1/"; }
    std::string log_file(int run = 1) const { return install.home() + "/log/zov" + std::to_string(run) + ".log"; }

    std::map<std::string, std::string> env() const {
        return {{"ZOV_SAN_DIR", dir / "san"},       {"ZOV_HOST_NAME", "Node1"},
                {"ZOV_SERVICES_FILE", services},     {"ZOV_TIME_SCALE", "0.01"},
                {"ZOV_UNIT_DIR", dir / "units"},     {"NOTIFY_SOCKET", ""},
                {"ZOV_NODE_PORT", std::to_string(node_port)}, {"ZOV_HTTP_PORT", std::to_string(http_port)}};
    }

    // The texts of the log's lines, each checked for its "MM/DD/YY HH:MM:SS " stamp.
    std::vector<std::string> log_texts(int run = 1) const {
        static const std::regex stamped(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d (.*))");
        std::vector<std::string> texts;
        std::istringstream lines(read_file(log_file(run)));
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
            texts.push_back(match[1]);
        }
        return texts;
    }

    bool logged(const std::string& text, int run = 1) const {
        return read_file(log_file(run)).find(text) != std::string::npos;
    }

    test::TempDir dir;
    test::Installation install{dir / "home"};
    std::string services = dir / "services";
    int node_port = test::free_port();
    int http_port = test::free_port();
};

TEST_F(ZovProcess, VerboseRunLogsStartUpRefusesATwinAndStopsOnSignals) {
    auto mode_of = [&](const std::string& name) {
        struct stat state = {};
        EXPECT_EQ(stat((install.bin() + name).c_str(), &state), 0) << name;
        return state.st_mode & 0777;
    };
    for (int stop_signal : {SIGINT, SIGTERM}) {
        const int run = stop_signal == SIGINT ? 1 : 2;
        // A marker left readable by all (by an older run) is made the owner's only.
        if (run == 2) chmod((install.bin() + "zov.run").c_str(), 0644);
        test::Process zov({install.program("zov"), "verbose"}, env());
        ASSERT_TRUE(test::eventually([&] { return logged("Ready.", run); })) << zov.output();
        // The accept thread's last start-up line: after it nothing of the
        // start-up is still being written while the log is read.
        ASSERT_TRUE(test::eventually([&] { return logged("outer_thread waiting for Client connect", run); }));
        // Nobody else can open the marker (and so hold its lock) or the counter.
        EXPECT_EQ(mode_of("zov.run"), 0600u);
        EXPECT_EQ(mode_of("zov.seq"), 0600u);

        std::vector<std::string> expected = {"ZOV V1.1a (60) running", "OS version 5.0 ", "Server: node1",
                                             "last reboot ", "no ZARN Agent seen", "we are a Server", "Ready."};
        if (run == 1) {
            expected.insert(expected.begin() + 3, "made a new node key: ");  // the installation has none
            expected.insert(expected.begin(), "cannot open zov.seq - creating");
        }
        // The start-up's lines in order; the accept thread's lines may fall between them.
        std::vector<std::string> texts = log_texts(run);
        std::erase_if(texts, [](const std::string& t) {
            return t.find("outer_thread") != std::string::npos || t.rfind("console", 0) == 0;
        });
        ASSERT_EQ(texts.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(texts[i].substr(0, expected[i].size()), expected[i]);
        }

        const std::string before = read_file(log_file(run));
        std::string twin_output;
        EXPECT_EQ(test::run_program({install.program("zov"), "verbose"}, &twin_output, env()), 0);
        EXPECT_NE(twin_output.find("ZOV already running!\n"), std::string::npos) << twin_output;
        EXPECT_EQ(read_file(log_file(run)), before);
        EXPECT_EQ(read_file(install.bin() + "zov.seq"), std::to_string(run) + "\n");

        zov.signal(stop_signal);
        EXPECT_EQ(zov.wait(), 0);
        EXPECT_EQ(log_texts(run).back(), "ZOV exiting");
        EXPECT_TRUE(logged("stopping service", run));
        EXPECT_NE(zov.output().find("Stopping ZOV.\n"), std::string::npos);
        EXPECT_NE(zov.output().find("log: Ready.\n"), std::string::npos);  // console tracing
    }
    EXPECT_EQ(read_file(services), "kelpd 1/tcp\n\nzov  4990/tcp\n");
}

// An installation comes without a node key: the first start makes one,
// readable by its owner only, says where (never what), and later starts
// keep it.
TEST_F(ZovProcess, TheFirstStartMakesTheNodeKeyAndLaterStartsKeepIt) {
    const std::string key_path = install.bin() + "zov.key";
    std::filesystem::remove(key_path);
    std::string key;
    for (int run : {1, 2}) {
        test::Process zov({install.program("zov"), "verbose"}, env());
        ASSERT_TRUE(test::eventually([&] { return logged("Ready.", run); })) << zov.output();
        zov.signal(SIGTERM);
        EXPECT_EQ(zov.wait(), 0);
        struct stat state = {};
        ASSERT_EQ(stat(key_path.c_str(), &state), 0);
        EXPECT_EQ(state.st_mode & 0777, 0600u);
        if (run == 1) {
            key = read_file(key_path);
            EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}\n"))) << key;
            EXPECT_TRUE(logged("made a new node key: " + key_path, 1));
        } else {
            EXPECT_EQ(read_file(key_path), key);
            EXPECT_FALSE(logged("made a new node key", 2));
        }
        EXPECT_EQ(read_file(log_file(run)).find(key.substr(0, 16)), std::string::npos);
        EXPECT_EQ(zov.output().find(key.substr(0, 16)), std::string::npos);
    }
}

TEST_F(ZovProcess, StartUpRefusals) {
    struct Case {
        const char* name;
        std::string ini, system_log, expected;
    } cases[] = {
        {"no server line", "stor1 node1 sub1\n", "0x80001775 1700000000\n", "missing/invalid info in zov.ini"},
        {"server without storage host", "server node1\n", "0x80001775 1700000000\n",
         "missing/invalid info in zov.ini"},
        {"empty System log", "server node1\nstor1 node1 sub1\n", "",
         "REBOOT REQUIRED - System Event Log is empty: cannot get last reboot date"},
    };
    int run = 0;
    for (const Case& c : cases) {
        install.write_ini(c.ini);
        write_file(host_dir() + "system.log", c.system_log);
        std::string output;
        EXPECT_EQ(test::run_program({install.program("zov"), "verbose"}, &output, env()), 1) << c.name;
        EXPECT_EQ(log_texts(++run).back(), c.expected) << c.name;
    }
}

TEST_F(ZovProcess, LogsInToTheStorageAgentNamedByZarn) {
    test::SimulatedSan san(dir / "sim", "sim subsystem SUB1\nsim host node1 os=nt5 boot=1700000000\n", {"node1"});
    ASSERT_TRUE(san.start()) << san.output();
    auto environment = env();
    for (const auto& [key, value] : san.env()) environment[key] = value;
    environment["ZOV_TIME_SCALE"] = "0.01";

    int run = 0;
    for (const std::string& agent : {san.agent_dir(), dir / "no-agent"}) {
        install.write_ini("server node1\nstor1 node1 sub1\nzarn " + agent + "\nnoccl\n");
        test::Process zov({install.program("zov"), "verbose"}, environment);
        ++run;
        ASSERT_TRUE(test::eventually([&] { return logged("Ready.", run); })) << zov.output();
        // The accept thread's last start-up line: after it nothing of the
        // start-up is still being written while the log is read.
        ASSERT_TRUE(test::eventually([&] { return logged("outer_thread waiting for Client connect", run); }));
        const bool seen = agent == san.agent_dir();
        EXPECT_EQ(logged("no ZARN Agent seen", run), !seen) << agent;
        EXPECT_EQ(logged("SCSI-3:", run), seen);  // the console LUN check asked the controllers
        zov.signal(SIGINT);
        EXPECT_EQ(zov.wait(), 0);
    }
}

TEST_F(ZovProcess, AStopEndsTheWaitForASilentAgent) {
    // An agent that takes the connection and never says a word.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 5), 0);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    write_file(services, "kelpd " + std::to_string(ntohs(address.sin_port)) + "/tcp\n");
    write_file(dir / "hosts", "127.0.0.1 node1\n");
    test::write_file(dir / "agent/bin/kelpa.cfg", "a\nb\nSecret7\n");
    // The reply time limit is far off (an hour at this scale): only the stop ends the wait.
    install.write_ini("server node1\nstor1 node1 sub1\nzarn " + dir / "agent" +
                      "\nnoupdateservices\nagent_reply_timeout 86400\n");
    auto environment = env();
    environment["ZOV_HOSTS_FILE"] = dir / "hosts";
    environment["ZOV_TIME_SCALE"] = "0.05";
    test::Process zov({install.program("zov"), "verbose"}, environment);
    ASSERT_TRUE(test::eventually([&] { return logged("Server: node1"); })) << zov.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the login's wait
    zov.signal(SIGINT);
    EXPECT_EQ(zov.wait(), 0) << zov.output();
    EXPECT_TRUE(logged("no ZARN Agent seen"));
    EXPECT_EQ(log_texts().back(), "ZOV exiting");
    close(silent);
}

TEST_F(ZovProcess, ARestartedAgentIsFoundAgainByTheRunningService) {
    test::SimulatedSan san(dir / "sim", "sim subsystem SUB1\nsim host node1 os=nt5 boot=1700000000\n", {"node1"});
    ASSERT_TRUE(san.start()) << san.output();
    auto environment = env();
    for (const auto& [key, value] : san.env()) environment[key] = value;
    install.write_ini("server node1\nstor1 node1 sub1\nzarn " + san.agent_dir() + "\nnoccl\nnoupdateservices\n");
    test::Process zov({install.program("zov"), "verbose"}, environment);
    ASSERT_TRUE(test::eventually([&] { return logged("Ready."); })) << zov.output();
    ASSERT_FALSE(logged("no ZARN Agent seen"));

    // "show this" through the external command file, as a program on the node would ask.
    const std::string stem = install.bin() + "jobs/zov0";
    auto show_this = [&] {
        std::filesystem::remove(stem + ".sta");
        write_file(stem + ".new", "cli show this\n");
        std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
        test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); });
        return read_file(stem + ".sta");
    };
    EXPECT_EQ(show_this(), "Job complete!\n");
    san.kill();
    EXPECT_EQ(show_this().substr(0, 25), "Job error: CLI cmd error:");
    std::filesystem::remove(dir / "sim/sansim.out");
    ASSERT_TRUE(san.start()) << san.output();
    EXPECT_EQ(show_this(), "Job complete!\n") << read_file(log_file());
    EXPECT_TRUE(logged("agent session re-opened"));
    zov.signal(SIGINT);
    EXPECT_EQ(zov.wait(), 0);
}

TEST_F(ZovProcess, AStopDuringTheInventoryOfASlowAgentEndsItAtOnce) {
    // Every answer comes in pieces 30 ms apart; each of the array's 500
    // listings that a stop left was retried twice, 2 s apart (0.4 s here).
    test::SimulatedSan san(dir / "sim", test::scenario_of_mirrors("SUB7", 128) + "sim host node1 boot=1700000000\n",
                           {"node1"});
    ASSERT_TRUE(san.start()) << san.output();
    san.cli("sim fault split show always");
    auto environment = env();
    for (const auto& [key, value] : san.env()) environment[key] = value;
    environment["ZOV_TIME_SCALE"] = "0.1";
    install.write_ini("server node1\nstor1 node1 sub7\nzarn " + san.agent_dir() + "\nnoccl\nnoupdateservices\n");
    test::Process zov({install.program("zov"), "verbose"}, environment);
    ASSERT_TRUE(test::eventually([&] { return test::occurrences(read_file(log_file()), "show M") >= 10; }))
        << zov.output();
    zov.signal(SIGINT);
    EXPECT_EQ(zov.wait(), 0) << read_file(log_file()).substr(0, 3000);
    EXPECT_EQ(log_texts().back(), "ZOV exiting");
    EXPECT_LT(test::occurrences(read_file(log_file()), "show M"), 128);
}

TEST_F(ZovProcess, InstallFromAPathWithBlanksQuotesTheProgram) {
    test::Installation spaced(dir / "Program Files/zov 100%");
    std::filesystem::create_directories(dir / "units");
    std::string output;
    EXPECT_EQ(test::run_program({spaced.program("zov"), "install"}, &output, env()), 0) << output;
    const std::string unit = read_file(dir / "units/ZOV.service");
    EXPECT_NE(unit.find("\nExecStart=\"" + dir.path() + "/Program Files/zov 100%%/bin/zov\"\n"), std::string::npos)
        << unit;
}

// What `zov ARGUMENT` writes to one of its streams (1 or 2; the other is
// dropped), and its exit code.
struct Answer {
    int code;
    std::string text;
};

Answer zov_answer(const std::string& program, const std::string& argument, int stream,
                  const std::map<std::string, std::string>& env) {
    const std::string keep = stream == 1 ? "exec \"$0\" \"$1\" 2>/dev/null" : "exec \"$0\" \"$1\" 2>&1 >/dev/null";
    Answer answer;
    answer.code = test::run_program({"/bin/sh", "-c", keep, program, argument}, &answer.text, env);
    return answer;
}

TEST_F(ZovProcess, InstallAndRemoveTheUnit) {
    const auto out = [&](const std::string& argument) { return zov_answer(install.program("zov"), argument, 1, env()); };
    const auto err = [&](const std::string& argument) { return zov_answer(install.program("zov"), argument, 2, env()); };
    Answer failed = err("install");  // no unit directory
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.text.substr(0, 22), "OpenSCManager failed -");
    std::filesystem::create_directories(dir / "units");
    Answer done = out("INSTALL");
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.text, "ZOV installed.\n");
    const std::string unit = read_file(dir / "units/ZOV.service");
    for (const std::string& line : {"ExecStart=\"" + install.program("zov") + "\"", std::string("Type=notify"),
                                   std::string("Restart=on-failure"), std::string("Wants=network-online.target"),
                                   std::string("After=network-online.target"), std::string("NoNewPrivileges=yes")}) {
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
    }
    EXPECT_TRUE(test::file_exists(dir / "units/multi-user.target.wants/ZOV.service"));
    failed = err("install");
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.text, "CreateService failed - File exists (0x11)\n");
    done = out("remove");
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.text, "ZOV removed.\n");
    EXPECT_FALSE(test::file_exists(dir / "units/ZOV.service"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "units/multi-user.target.wants/ZOV.service"));
    failed = err("Remove");
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.text, "OpenService failed - No such file or directory (0x2)\n");
}

// The commands an operator types to learn about the program answer on
// standard output and exit 0; a word it does not know is an error.
TEST_F(ZovProcess, HelpVersionAndUnknownCommands) {
    const std::string zov = install.program("zov");
    for (const char* word : {"--help", "-h", "help"}) {
        const Answer help = zov_answer(zov, word, 1, env());
        EXPECT_EQ(help.code, 0) << word;
        for (const char* command : {"install", "remove", "user NAME", "verbose", "--version"}) {
            EXPECT_NE(help.text.find(std::string("ZOV ") + command), std::string::npos) << word << ": " << command;
        }
        EXPECT_EQ(help.text.find("StartServiceCtrlDispatcher"), std::string::npos) << word;
    }
    const Answer version = zov_answer(zov, "--version", 1, env());
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.text, "ZOV V1.1a (60)\n");
    const Answer unknown = zov_answer(zov, "--frobnicate", 2, env());
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.text.rfind("ZOV: unknown command \"--frobnicate\"\n", 0), 0u) << unknown.text;
    EXPECT_FALSE(test::file_exists(log_file()));
}

// A notify socket as systemd offers one, collecting what the service reports.
class NotifySocket {
public:
    explicit NotifySocket(std::string path) : path_(std::move(path)) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval wait = {0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() { close(fd_); }
    const std::string& path() const { return path_; }

    // Collects messages until one contains `text`; false after `limit`.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = test::patience()) {
        return test::eventually(
            [&] {
                char buffer[512];
                ssize_t length = recv(fd_, buffer, sizeof buffer, 0);
                if (length > 0) messages.emplace_back(buffer, static_cast<std::size_t>(length));
                return !messages.empty() && messages.back().find(text) != std::string::npos;
            },
            limit);
    }
    std::vector<std::string> messages;

private:
    std::string path_;
    int fd_ = -1;
};

TEST_F(ZovProcess, AStopWhileWaitingForZovIniIsAnOrdinaryStop) {
    std::filesystem::remove(install.bin() + "zov.ini");
    NotifySocket manager(dir / "notify");
    auto environment = env();
    environment["NOTIFY_SOCKET"] = manager.path();
    test::Process zov({install.program("zov")}, environment);
    ASSERT_TRUE(test::eventually([&] { return logged("cannot open zov.ini - retrying"); })) << zov.output();
    zov.signal(SIGTERM);
    EXPECT_EQ(zov.wait(), 0);
    EXPECT_TRUE(manager.wait_for("STATUS=stopped"));
    EXPECT_EQ(log_texts().back(), "ZOV exiting");
    EXPECT_FALSE(logged("missing/invalid info in zov.ini"));
}

TEST_F(ZovProcess, ServiceStartReportsItsStatesToTheManager) {
    NotifySocket manager(dir / "notify");
    auto environment = env();
    environment["NOTIFY_SOCKET"] = manager.path();
    test::Process zov({install.program("zov")}, environment);

    ASSERT_TRUE(manager.wait_for("EXTEND_TIMEOUT_USEC=3000000")) << zov.output();
    ASSERT_TRUE(manager.wait_for("READY=1")) << zov.output();
    ASSERT_TRUE(test::eventually([&] { return logged("Ready."); }));
    zov.signal(SIGTERM);
    ASSERT_TRUE(manager.wait_for("STOPPING=1"));
    ASSERT_TRUE(manager.wait_for("STATUS=stopped"));
    EXPECT_EQ(zov.wait(), 0);
    EXPECT_EQ(log_texts().back(), "ZOV exiting");
    EXPECT_NE(read_file(host_dir() + "application.log").find("info ZOV: ZOV running."), std::string::npos);
    EXPECT_NE(zov.output().find("StartServiceCtrlDispatcher being called."), std::string::npos);
}

TEST_F(ZovProcess, ServiceStartWithoutAManagerFails) {
    std::string output;
    EXPECT_EQ(test::run_program({install.program("zov")}, &output, env()), 1);
    EXPECT_NE(output.find("ZOV install    to install the service\n"), std::string::npos);
    const std::string events = read_file(host_dir() + "application.log");
    EXPECT_NE(events.find("error ZOV: ZOV error: "), std::string::npos) << events;
    EXPECT_NE(events.find("StartServiceCtrlDispatcher failed."), std::string::npos) << events;
    EXPECT_FALSE(test::file_exists(log_file()));
}

}  // namespace
}  // namespace zov
