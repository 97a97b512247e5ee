// sansim as the system meets it: a real `sansim serve` on loopback, logged in
// to and driven like the service does, looked at with `sansim cli`, killed
// and restarted in the middle of a clone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "controller/password_digest.h"
#include "support/test_support.h"
#include "text/text_utils.h"

namespace zov::test {
namespace {

const std::string scenario_dir = std::string(ZOV_SOURCE_DIR) + "/tests/sim/scenarios/";

// The answer as the service reads it: line ends removed, blanks collapsed.
std::string cleaned(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n' || (c == ' ' && !out.empty() && out.back() == ' ')) continue;
        out += c;
    }
    return out;
}

// The agent's side of the wire as the service speaks it.
class AgentClient {
public:
    explicit AgentClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~AgentClient() {
        if (fd_ >= 0) close(fd_);
    }
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // One message up to "<EoM>" (removed), or "no response from agent".
    std::string receive() {
        std::string text;
        char buffer[3200];
        while (text.find("<EoM>") == std::string::npos) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            ++receives;
            if (n <= 0) return "no response from agent";
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.rfind("<EoM>"));
    }
    std::string exchange(const std::string& text) {
        send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        return receive();
    }
    // The login: returns the agent's last answer; `offered` gets the level it offered.
    std::string login(int level, const std::string& password, int* offered = nullptr) {
        const std::string greeting = receive();
        int authorised = 0;
        unsigned long challenge = 0;
        if (std::sscanf(greeting.c_str(), "GENERAL: %d %lu", &authorised, &challenge) != 2) return greeting;
        if (offered != nullptr) *offered = authorised;
        if (level == 1) return exchange("1 NOPWD");
        return exchange("2 " + password_digest(password, static_cast<std::uint32_t>(challenge)));
    }
    std::string request(const std::string& command, const std::string& subsystem = "SUB7") {
        return exchange("200|" + subsystem + "|" + command);
    }

    int receives = 0;  // recv calls so far

private:
    int fd_ = -1;
};

class SansimTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = free_port();
        write_file(dir_ / "services", "zov   4990/tcp\nkelpd " + std::to_string(port_) + "/tcp   # agent\n");
        env_ = {{"ZOV_SERVICES_FILE", dir_ / "services"}, {"ZOV_TIME_SCALE", "0.01"}};
    }

    std::string san() const { return dir_ / "san"; }

    void start(const std::string& scenario = scenario_dir + "clone.scn") {
        std::vector<std::string> argv{built_program("sansim"), "serve", "--dir", san()};
        if (!scenario.empty()) {
            argv.push_back("--scenario");
            argv.push_back(scenario);
        }
        server_ = std::make_unique<Process>(argv, env_);
        ASSERT_TRUE(eventually([&] { return server_->output().find("listening") != std::string::npos; }))
            << server_->output();
    }

    std::string cli(const std::string& command) {
        std::string output;
        EXPECT_EQ(run_program({built_program("sansim"), "cli", san(), command}, &output, env_), 0) << output;
        return output;
    }
    std::string data(const std::string& name) {
        std::string output;
        run_program({built_program("sansim"), "data", san(), name}, &output, env_);
        return output;
    }
    std::string password() const {
        std::string file = read_file(san() + "/agent/bin/kelpa.cfg");
        std::string line;
        for (int i = 0, start = 0; i < 3; ++i) {
            std::size_t end = file.find('\n', start);
            line = file.substr(start, end - start);
            start = static_cast<int>(end) + 1;
        }
        return line.substr(0, line.find_first_of(" \r"));
    }
    std::unique_ptr<AgentClient> session() {
        auto client = std::make_unique<AgentClient>(port_);
        EXPECT_TRUE(client->connected());
        EXPECT_EQ(client->login(2, password()), "Validation successful");
        return client;
    }

    TempDir dir_;
    int port_ = 0;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Process> server_;
};

// 16 characters, each unlike the password's (or its padding) at that place.
std::string wrong_password(const std::string& password) {
    std::string wrong;
    for (std::size_t i = 0; i < 16; ++i) wrong += i < password.size() && password[i] == 'x' ? 'y' : 'x';
    return wrong;
}

TEST_F(SansimTest, LoginChecksLevelAndPassword) {
    start();
    const std::string pw = password();
    EXPECT_GE(pw.size(), 8u);
    EXPECT_LE(pw.size(), 16u);
    struct Case {
        const char* behaviour;
        int level;
        std::string password;
        bool accepted;
    } cases[] = {
        {"right password", 2, pw, true},
        // Only the first 16 characters count, and the digest takes them four at
        // a time, where two words can give the same proof for a challenge: the
        // wrong one differs in every character, so no challenge lets it pass.
        {"wrong password", 2, wrong_password(pw), false},
        {"level 1 without a password", 1, "", true},
    };
    for (const Case& c : cases) {
        AgentClient client(port_);
        int offered = 0;
        std::string answer = client.login(c.level, c.password, &offered);
        EXPECT_EQ(offered, 2) << c.behaviour;
        EXPECT_EQ(answer.find("Validation successful") != std::string::npos, c.accepted) << c.behaviour << answer;
        if (!c.accepted) {
            EXPECT_EQ(client.receive(), "no response from agent") << c.behaviour;
        }
    }
    cli("sim agent level=1");
    AgentClient lowered(port_);
    int offered = 0;
    lowered.login(1, "", &offered);
    EXPECT_EQ(offered, 1);
    AgentClient refused(port_);
    EXPECT_EQ(refused.login(2, pw).find("Validation successful"), std::string::npos);
}

TEST_F(SansimTest, RequestsReachTheirSubsystemAndFaultsFireAsInjected) {
    start();
    auto agent = session();
    EXPECT_NE(agent->request("show this", "sub7").find("ZG10000001 Software V86P-0"), std::string::npos);
    EXPECT_NE(agent->request("show this", "SUB8").find("ScsiDevOpen"), std::string::npos);

    cli("sim fault agent \"show units\" 2");
    cli("sim fault init 8020");
    EXPECT_EQ(cli("sim faults"), "agent \"show units\" 2\nerror \"init\" 8020 1\n");
    EXPECT_NE(agent->request("show units").find("ScsiExecCli"), std::string::npos);
    EXPECT_EQ(cli("sim faults"), "agent \"show units\" 1\nerror \"init\" 8020 1\n");
    EXPECT_NE(agent->request("SHOW UNITS full").find("ScsiExecCli"), std::string::npos);
    EXPECT_NE(agent->request("show units").find("DISK10000"), std::string::npos);
    EXPECT_EQ(agent->request("init DISK30000").substr(0, 11), "Error 8020:");
    EXPECT_EQ(agent->request("init DISK30000"), "\r\n");
    EXPECT_EQ(cli("sim faults"), "");  // every one has fired

    // A fault for the second of two alike commands lets the first one run.
    cli("sim fault \"show d1\" 2030 after=1");
    EXPECT_EQ(cli("sim faults"), "error \"show d1\" 2030 1 after=1\n");
    EXPECT_NE(agent->request("show D1").find("LUN ID"), std::string::npos);
    EXPECT_EQ(cli("sim faults"), "error \"show d1\" 2030 1\n");
    EXPECT_EQ(agent->request("show D1").substr(0, 11), "Error 2030:");
    EXPECT_NE(agent->request("show D1").find("LUN ID"), std::string::npos);

    cli("sim fault empty \"show this\" 1");
    EXPECT_EQ(agent->request("show this"), "");
    cli("sim fault split \"show units full\"");
    const int before = agent->receives;
    EXPECT_NE(agent->request("show units full").find("Geometry"), std::string::npos);
    EXPECT_GE(agent->receives - before, 3);
    cli("sim fault drop cl always");
    EXPECT_EQ(cli("sim faults"), "drop \"cl\" always\n");
    cli("sim fault clear");
    cli("sim fault drop cl");
    EXPECT_EQ(agent->request("cl cl"), "no response from agent");
    EXPECT_TRUE(server_->running());
    // A lost answer: the controllers carry the command out all the same.
    EXPECT_EQ(cli("show D1").find("NOWRITEBACK_CACHE"), std::string::npos);
    cli("sim fault lost \"set d1\"");
    EXPECT_EQ(session()->request("set D1 nowriteback_cache"), "no response from agent");
    EXPECT_NE(cli("show D1").find("NOWRITEBACK_CACHE"), std::string::npos);
}

TEST_F(SansimTest, CloneSurvivesARestartAndTheReplicaHoldsTheDataOfTheSplit) {
    start();
    {
        auto agent = session();
        for (const char* command : {"mirror DISK10000 J!S!7", "set J!S!7 nopolicy", "set J!S!7 members=2",
                                    "init DISK20000", "set J!S!7 replace=DISK20000"}) {
            EXPECT_EQ(agent->request(command), "\r\n") << command;
        }
        EXPECT_NE(agent->request("show J!S!7").find("RECONSTRUCTING"), std::string::npos);
    }
    // A kill at any moment loses nothing that was answered.
    server_->signal(SIGKILL);
    server_->wait();
    start();
    auto agent = session();
    ASSERT_TRUE(eventually([&] {
        return word_after(cleaned(agent->request("show J!S!7")), "State:") == "NORMAL";
    }));
    cli("sim write D1 charlie delta");  // written to every member while they are mirrored
    EXPECT_EQ(agent->request("reduce DISK20000"), "\r\n");
    cli("sim write D1 echo");           // after the split: the replica must not see it
    for (const char* command : {"add mirror J!S!8 DISK20000", "init J!S!8 nodestroy", "add unit D3 J!S!8",
                                "unmirror DISK10000", "set D3 disable_access=all", "set D3 enable_access=HOSTA1"}) {
        EXPECT_EQ(agent->request(command), "\r\n") << command;
    }
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait(), 0);

    EXPECT_EQ(data("D3"), "charlie delta");
    EXPECT_EQ(data("D1"), "echo");
    const std::string units = cli("show units");
    EXPECT_NE(units.find("  D1                                         DISK10000\r\n"), std::string::npos);
    EXPECT_NE(units.find("  D3                                         J!S!8\r\n"), std::string::npos);
    EXPECT_NE(cli("show J!S!7").find("Error 2000"), std::string::npos);
    EXPECT_NE(cli("show DISK20000").find("J!S!8"), std::string::npos);
    const std::string host = [&] {
        std::string output;
        run_program({built_program("sansim"), "show", san(), "host", "hosta"}, &output, env_);
        return output;
    }();
    EXPECT_NE(host.find("LUN 3 = RQX80 unit D3"), std::string::npos) << host;
    EXPECT_NE(host.find("LUN 1 = RQX80 unit D1"), std::string::npos) << host;
}

TEST_F(SansimTest, HostsGetTheirSystemLogAdaptersAndDriveData) {
    start();
    const std::string hosts = san() + "/hosts/";
    EXPECT_EQ(read_file(hosts + "hosta/os"), "nt5\n");
    EXPECT_EQ(read_file(hosts + "hosta/system.log"), "0x80001775 1000000000\n");
    EXPECT_EQ(read_file(hosts + "hosta/adapters"), "10000000c920a7db Scsi2:\n");
    EXPECT_EQ(read_file(hosts + "hostb/os"), "nt4\n");
    EXPECT_TRUE(file_exists(hosts + "hostb/system.log"));
    EXPECT_EQ(read_file(hosts + "hostb/system.log"), "");

    // At its boot the Windows 2000 host took the LUNs the array presents to
    // its adapter, each with a letter of its own: D1 as D:, D2 as E:.
    std::string host;
    run_program({built_program("sansim"), "show", san(), "host", "hosta"}, &host, env_);
    EXPECT_NE(host.find("Disk 2: san port 2 target 0 LUN 2, 100000 blocks"), std::string::npos) << host;
    EXPECT_NE(host.find("  E: disk 2\n"), std::string::npos) << host;
    cli("sim write D2 payroll");

    std::string output;
    EXPECT_EQ(run_program({built_program("sansim"), "cat", san(), "hosta", "E:"}, &output, env_), 0);
    EXPECT_EQ(output, "payroll");
    EXPECT_NE(run_program({built_program("sansim"), "cat", san(), "hosta", "F"}, &output, env_), 0);
    EXPECT_NE(output.find("no drive F:"), std::string::npos);
}

TEST_F(SansimTest, BadScenarioStopsSansimAndLeavesNoSan) {
    write_file(dir_ / "bad.scn", "sim subsystem S\nsim disk DISK10000 100\nadd unit D1 DISK10000\n");
    std::string output;
    EXPECT_EQ(run_program({built_program("sansim"), "serve", "--dir", san(), "--scenario", dir_ / "bad.scn"},
                          &output, env_),
              2);
    EXPECT_NE(output.find("bad.scn:3: add unit D1 DISK10000: Error 2050: DISK10000 is not initialized"),
              std::string::npos)
        << output;
    EXPECT_FALSE(file_exists(san() + "/state.json"));

    // A scenario applies only to a new SAN: the state of a running one stays.
    start();
    cli("sim write D1 kept");
    server_->signal(SIGTERM);
    server_->wait();
    start();
    EXPECT_EQ(data("D1"), "kept");
    EXPECT_NE(server_->output().find("scenario not applied"), std::string::npos);
}

TEST_F(SansimTest, ConcurrentChangesFromCliAndAgentAreAllKept) {
    std::string scenario = "sim subsystem SUB7\n";
    for (int i = 0; i < 12; ++i) {
        const std::string disk = "DISK1" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "00";
        scenario += "sim disk " + disk + " 1000\ninit " + disk + "\n";
    }
    write_file(dir_ / "many.scn", scenario);
    start(dir_ / "many.scn");
    // Six processes and an agent session add units at once; a change made
    // without the lock would overwrite another one's.
    std::vector<std::unique_ptr<Process>> adders;
    for (int i = 0; i < 6; ++i) {
        const std::string disk = "DISK1" + std::string("0") + std::to_string(i) + "00";
        adders.push_back(std::make_unique<Process>(
            std::vector<std::string>{built_program("sansim"), "cli", san(),
                                     "add unit D" + std::to_string(i + 1) + " " + disk},
            env_));
    }
    auto agent = session();
    for (int i = 6; i < 12; ++i) {
        const std::string disk = "DISK1" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "00";
        EXPECT_EQ(agent->request("add unit D" + std::to_string(i + 1) + " " + disk), "\r\n");
    }
    for (auto& adder : adders) EXPECT_EQ(adder->wait(), 0) << adder->output();
    const std::string units = agent->request("show units");
    for (int i = 1; i <= 12; ++i) {
        EXPECT_NE(units.find("  D" + std::to_string(i) + " "), std::string::npos) << "D" << i << " lost\n" << units;
    }
}

TEST_F(SansimTest, MissingKelpdServiceIsAClearFailure) {
    write_file(dir_ / "services", "zov 4990/tcp\n");
    std::string output;
    EXPECT_EQ(run_program({built_program("sansim"), "serve", "--dir", san()}, &output, env_), 1);
    EXPECT_NE(output.find("no tcp port for the service \"kelpd\""), std::string::npos) << output;
}

}  // namespace
}  // namespace zov::test
