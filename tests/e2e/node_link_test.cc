// The node link between whole zov processes: a server and its clients, each
// from its own installation on loopback, looked at through their logs and
// console output as an operator would.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "e2e/stand_in_server.h"
#include "e2e/handwritten_job.h"
#include "net/client_socket.h"
#include "nodelink/frame.h"
#include "nodelink/link_test_support.h"
#include "nodelink/peer_auth.h"
#include "nodelink/tls_proxy.h"
#include "support/test_support.h"

namespace zov {
namespace {

using namespace std::chrono_literals;

const std::string server_ini = "server srv\nstor1 srv none\nnoupdateservices\n";
const std::string client_ini = "server srv\nnoupdateservices\n";
// What a client logs when the server greets it (frames are handled in lower case).
const std::string greeting = "clientstart v1.1a(60)";

class NodeLink : public ::testing::Test {
protected:
    // The server, up and accepting clients.
    void start_server() {
        ASSERT_TRUE(srv.start()) << srv.output();
        ASSERT_TRUE(srv.wait_for("outer_thread waiting for Client connect")) << srv.log();
    }

    // Starts `node` and waits for the server's greeting.
    void start_client(test::Node& node) {
        ASSERT_TRUE(node.start()) << node.output();
        ASSERT_TRUE(node.wait_for(greeting)) << node.log() << "\n--- server:\n" << srv.log();
    }

    // The greetings the server's console trace shows for its current run.
    int greeted() const { return test::occurrences(srv.output(), "new correspondent host:"); }

    test::TempDir dir;
    test::NodeNetwork network{dir.path(), {"srv", "c1", "c2"}};
    test::Node srv{network, "srv", server_ini};
    test::Node c1{network, "c1", client_ini};
    test::Node c2{network, "c2", client_ini};
};

TEST_F(NodeLink, ClientsAreGreetedOnceAndThePingsKeepThemUntilTheServerFallsSilent) {
    start_server();
    start_client(c1);
    start_client(c2);
    for (const char* client : {"c1", "c2"}) {
        EXPECT_TRUE(srv.wait_for("executing: " + std::string(client) + " srv client online v1.1a(60)"))
            << srv.log();
    }

    // A client gives up a link after 60 passes without a frame; only the
    // server's pings (one per 27 passes) arrive now. Three times that long:
    std::this_thread::sleep_for(1800ms);
    for (test::Node* client : {&c1, &c2}) {
        EXPECT_EQ(client->count(greeting), 1) << client->name();
        EXPECT_EQ(client->count("connected to Server"), 1) << client->log();
        EXPECT_EQ(client->count("no Ping from Server"), 0) << client->log();
    }
    EXPECT_EQ(greeted(), 2) << srv.output();

    // A frozen server keeps its sockets open but sends nothing: each client
    // notices the silence, and once the server runs again it reconnects and
    // is greeted as a new correspondent.
    srv.signal(SIGSTOP);
    for (test::Node* client : {&c1, &c2}) {
        EXPECT_TRUE(client->wait_for("no Ping from Server")) << client->log();
    }
    srv.signal(SIGCONT);
    for (test::Node* client : {&c1, &c2}) {
        EXPECT_TRUE(client->wait_for(greeting, 2)) << client->log();
        EXPECT_TRUE(srv.wait_for("Connection lost with " + client->name())) << srv.log();
    }
    EXPECT_TRUE(test::eventually([&] { return greeted() == 4; })) << srv.output();
}

TEST_F(NodeLink, AKilledClientLeavesTheServerAndIsGreetedAgainWhenItReturns) {
    start_server();
    start_client(c1);
    c1.kill();
    ASSERT_TRUE(srv.wait_for("Connection lost with c1")) << srv.log();
    EXPECT_TRUE(srv.wait_for("leaving send_thread for c1")) << srv.log();

    // The server greets only hosts it does not list, so a second greeting
    // shows that the lost client was taken off its list.
    start_client(c1);
    EXPECT_EQ(c1.run(), 2);
    EXPECT_TRUE(test::eventually([&] { return greeted() == 2; })) << srv.output();
    EXPECT_EQ(srv.count("Connection lost with c1"), 1);
}

TEST_F(NodeLink, AClientBackBeforeItsOldLinkIsSeenLostIsGreetedAndKeptServed) {
    start_server();
    start_client(c1);
    // Its host stops dead: the old link stays open but silent, as after a
    // crash that sent no reset. The node comes back from a fresh start.
    c1.signal(SIGSTOP);
    test::Node again{network, "c1-again", client_ini};
    again.env()["ZOV_HOST_NAME"] = "c1";
    start_client(again);

    // The old link goes at last; the new one must not go with it.
    c1.kill();
    ASSERT_TRUE(srv.wait_for("Connection lost with c1")) << srv.log();
    std::this_thread::sleep_for(1500ms);  // over twice the silence a client bears
    EXPECT_EQ(again.count("no Ping from Server"), 0) << again.log();
    EXPECT_EQ(again.count(greeting), 1) << again.log();
    // Still listed: a client that comes next sees it among the correspondents.
    start_client(c2);
    const std::string trace = srv.output();
    const std::string last_greeting = trace.substr(trace.rfind("new correspondent host:"));
    EXPECT_NE(last_greeting.find(" c1 "), std::string::npos) << last_greeting;
}

TEST_F(NodeLink, AClientResendsItsLastReportWhenItsServerComesBack) {
    start_server();
    start_client(c1);
    srv.kill();
    ASSERT_TRUE(c1.wait_for("connection to Server lost")) << c1.log();

    // A server takes the port, has the client start a command and dies
    // before the client can report that the command is done.
    {
        test::StandInServer stand_in(network.port(), network.key());
        ASSERT_TRUE(stand_in.listening());
        ASSERT_TRUE(stand_in.accept()) << c1.log();
        std::string body;
        ASSERT_TRUE(stand_in.wait_for("client online", body)) << c1.log();
        ASSERT_TRUE(stand_in.send("srv c1 delay 30\n"));
        ASSERT_TRUE(c1.wait_for("executing: srv c1 delay 30")) << c1.log();
    }

    // The real server returns; the client announces itself again and
    // resends the report the dead server never got.
    start_server();
    ASSERT_TRUE(c1.wait_for("resending previous message: done delay", 1)) << c1.log();
    EXPECT_TRUE(srv.wait_for("executing: c1 srv done delay")) << srv.log();
    EXPECT_TRUE(c1.wait_for(greeting, 2)) << c1.log();
    EXPECT_LT(srv.log().find("client online"), srv.log().find("done delay"));
}

TEST_F(NodeLink, AClientStopsWhenItsServerSaysSo) {
    struct Case {
        const char* name;
        std::string frame, logged;
    } cases[] = {
        {"told to shut down", "srv c1 shutdown", "executing: srv c1 shutdown"},
        {"greeted by another version", "srv c1 clientstart V2.0a(61) \n", "Server is a different version."},
    };
    for (const Case& c : cases) {
        test::StandInServer server(network.port(), network.key());
        ASSERT_TRUE(c1.start()) << c1.output();
        ASSERT_TRUE(server.accept()) << c1.log();
        std::string body;
        ASSERT_TRUE(server.wait_for("client online", body)) << c1.log();
        server.send(c.frame);
        EXPECT_TRUE(test::eventually([&] { return !c1.running(); })) << c.name << "\n" << c1.log();
        EXPECT_EQ(c1.stop(), 0) << c.name;  // the exit code
        EXPECT_EQ(c1.count(c.logged), 1) << c.name << "\n" << c1.log();
        EXPECT_NE(c1.log().rfind("ZOV exiting"), std::string::npos) << c.name;
    }
}

TEST_F(NodeLink, ServerAndClientsStopCleanlyWhileConnected) {
    start_server();
    start_client(c1);
    start_client(c2);
    EXPECT_EQ(srv.stop(), 0);
    EXPECT_NE(srv.log().rfind("ZOV exiting"), std::string::npos) << srv.log();
    EXPECT_TRUE(srv.log().find("outer_thread exit") != std::string::npos) << srv.log();
    for (test::Node* client : {&c1, &c2}) {
        EXPECT_TRUE(client->wait_for("connection to Server lost")) << client->log();
        EXPECT_TRUE(client->running());  // it goes on trying to reconnect
        EXPECT_EQ(client->stop(), 0) << client->log();
        EXPECT_NE(client->log().rfind("ZOV exiting"), std::string::npos) << client->log();
    }
}

// A TCP peer that skips the node-key check and sends a signed frame at once.
int connect_and_send(int port, std::string frame) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return fd;
    sign(frame);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    return fd;
}

TEST_F(NodeLink, PeersWithoutTheNodeKeyAreRefusedAndRunNothing) {
    test::Node c3{network, "c3", client_ini};
    c1.installation().write_key("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // A missing key is made at the first start; one that is no file stays refused.
    std::filesystem::remove(c2.installation().bin() + "zov.key");
    std::filesystem::create_directory(c2.installation().bin() + "zov.key");
    chmod((c3.installation().bin() + "zov.key").c_str(), 0644);
    start_server();

    struct Case {
        test::Node* node;
        std::string logged;  // in the client's own log
    } cases[] = {
        {&c1, "node-key check with server srv failed: refused by the peer (sslv3 alert illegal parameter)"},
        {&c2, "node key is not a plain file: " + c2.installation().bin() + "zov.key"},
        {&c3, "node key readable by group or others, not used: " + c3.installation().bin() + "zov.key"},
    };
    for (const Case& c : cases) ASSERT_TRUE(c.node->start()) << c.node->output();
    const int raw = connect_and_send(network.port(), "x srv bomb\n");

    for (const Case& c : cases) EXPECT_TRUE(c.node->wait_for(c.logged)) << c.node->log();
    // The wrong key and the raw peer, each refused by the server.
    EXPECT_TRUE(srv.wait_for("refused peer 127.0.0.1 (wrong node key)", 2)) << srv.log();
    EXPECT_TRUE(c1.wait_for("node-key check with server srv failed", 2)) << c1.log();  // it keeps trying
    ::close(raw);
    for (const Case& c : cases) {
        EXPECT_EQ(c.node->count("executing:"), 0) << c.node->log();
        EXPECT_EQ(c.node->count("connected to Server"), 0) << c.node->log();
        // A key is never written anywhere, only the path of its file.
        EXPECT_EQ(c.node->log().find(network.key()), std::string::npos);
    }
    EXPECT_EQ(srv.count("executing:"), 0) << srv.log();
    EXPECT_EQ(greeted(), 0);
    EXPECT_EQ(srv.log().find(network.key()), std::string::npos);

    // The refusals cost the server nothing: a client with the key gets in.
    c1.installation().write_key(network.key());
    EXPECT_TRUE(c1.wait_for(greeting)) << c1.log();
}

// A client as the main loop runs one, in this process: connect (one
// attempt), the node-key check with the client's own time limit, "client
// online", then read until the server goes, answering the server's
// "getconnections" as a client without storage does; 5 s between attempts.
// Counts the greetings it got. The test's clock must tick as the nodes' do.
class CrowdClient {
public:
    CrowdClient(int port, std::string key, std::string name)
        : port_(port), key_(std::move(key)), name_(std::move(name)), thread_([this] { run(); }) {}
    ~CrowdClient() {
        done_ = true;
        socket_.close();
        thread_.join();
    }
    int greetings() const { return greetings_.load(); }

private:
    void run() {
        in_addr loopback = {};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        while (!done_) {
            if (socket_.connect_to(loopback, port_, false, 0)) serve();
            if (!done_) platform::clock().sleep_seconds(5);
        }
    }
    void serve() {
        std::string received;
        if (client_handshake(socket_, key_, peer_auth_timeout_ms) != "") return;
        std::string hello = name_ + " srv client online V1.1a(60)\n";
        sign(hello);
        if (socket_.write(hello) < 0) return;
        bool greeted = false;
        const std::string asked = "srv " + name_ + " getconnections";
        int answered = 0;
        for (std::string chunk; !done_;) {
            if (!greeted && received.find("clientstart") != std::string::npos) {
                greeted = true;
                greetings_ += 1;
            }
            for (int questions = test::occurrences(received, asked); answered < questions; ++answered) {
                std::string answer = name_ + " srv connections ok " + name_ + "\n";
                sign(answer);
                socket_.write(answer);
            }
            if (socket_.read(chunk) <= 0) return;
            received += chunk;
        }
    }

    const int port_;
    const std::string key_;
    const std::string name_;
    std::atomic<bool> done_{false};
    std::atomic<int> greetings_{0};
    bool unused_ = false;
    ClientSocket socket_{"none", "fake", unused_, false, 0};
    std::thread thread_;  // last: starts once the members above exist
};

TEST_F(NodeLink, TwentyFiveClientsStartingTogetherAreAllGreetedAlsoAfterAServerRestart) {
    network.set_time_scale("0.02");
    test::FastClock clock(std::chrono::milliseconds(20));
    start_server();
    std::vector<std::unique_ptr<CrowdClient>> crowd;
    for (int i = 0; i < 25; ++i) {
        crowd.push_back(std::make_unique<CrowdClient>(network.port(), network.key(), "n" + std::to_string(i)));
    }
    auto all_greeted = [&](int times) {
        for (const auto& client : crowd) {
            if (client->greetings() < times) return false;
        }
        return true;
    };
    EXPECT_TRUE(test::eventually([&] { return all_greeted(1); })) << srv.log();
    EXPECT_EQ(greeted(), 25);

    // The server dies and comes back: every client is let in again.
    srv.kill();
    start_server();
    EXPECT_TRUE(test::eventually([&] { return all_greeted(2); })) << srv.log();
    EXPECT_TRUE(test::eventually([&] { return greeted() == 25; })) << srv.output();
    EXPECT_EQ(srv.count("too many Clients connected"), 0);
}

TEST_F(NodeLink, AFloodOfStrangersAndSilentSocketsDoNotKeepAClientOut) {
    // A second is 50 ms: the old accept loop spent 150 ms on every stranger.
    network.set_time_scale("0.05");
    start_server();
    // All at once: the connects are not waited for.
    std::vector<std::unique_ptr<test::RawPeer>> silent;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(network.port()));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
        silent.push_back(std::make_unique<test::RawPeer>(fd));
    }
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) test::RawPeer().connect_to(network.port());
    });
    ASSERT_TRUE(c1.start()) << c1.output();
    // Greeted while the flood goes on (it stops only once the client is in).
    EXPECT_TRUE(c1.wait_for(greeting)) << c1.log() << "\n--- server:\n" << srv.log();
    flooding = false;
    flood.join();
    EXPECT_EQ(c1.count("node-key check with server"), 0) << c1.log();
    // Nothing of the strangers ran: only the client's frames and the
    // server's own commands.
    const std::string text = srv.log();
    for (std::size_t at = text.find("executing: "); at != std::string::npos; at = text.find("executing: ", at + 1)) {
        const std::string sender = text.substr(at + 11, text.find(' ', at + 11) - at - 11);
        EXPECT_TRUE(sender == "c1" || sender == "srv") << text.substr(at, text.find('\n', at) - at);
    }
}

// The server listens only where zov.ini says: every other local address
// refuses the connection, and an address it cannot use is named in its log
// and not widened to every address.
TEST_F(NodeLink, TheServerListensOnlyOnTheAddressesItsSettingsName) {
    srv.installation().write_ini(server_ini + "node_link_listen 127.0.0.1 10.0.0.300\n");
    start_server();
    test::Node& narrow = srv;
    const std::string port = std::to_string(network.port());
    EXPECT_EQ(narrow.count("node link listening on 127.0.0.1, port " + port), 1) << narrow.log();
    EXPECT_EQ(narrow.count("node link cannot listen on 10.0.0.300 port " + port + " (not an IPv4 address)"), 1)
        << narrow.log();
    auto connects = [&](const char* address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(network.port()));
        inet_pton(AF_INET, address, &where.sin_addr);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        ::close(fd);
        return connected;
    };
    EXPECT_FALSE(connects("127.0.0.2"));  // a local address all the same
    EXPECT_TRUE(connects("127.0.0.1"));
    ASSERT_TRUE(c1.start()) << c1.output();
    EXPECT_TRUE(c1.wait_for(greeting)) << c1.log();
}

// c1's link runs through a proxy that a test can have change or add what it
// forwards; the server runs jobs whose lines go to c1, and gives a lost node
// a second to come back.
class ProxiedLink : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "proxy-services", "zov  " + std::to_string(proxy.port()) + "/tcp\n");
        c1.env()["ZOV_SERVICES_FILE"] = dir / "proxy-services";
        ASSERT_TRUE(srv.start()) << srv.output();
        ASSERT_TRUE(c1.start()) << c1.output();
        ASSERT_TRUE(c1.wait_for(greeting)) << c1.log() << srv.log();
    }

    std::string jobs(const std::string& file) { return srv.installation().bin() + "jobs/" + file; }
    std::string on_c1(const std::string& file) { return test::read_file(c1.installation().bin() + file); }

    // Runs the job `name` of `script` through the server's external command
    // file; the status it leaves.
    std::string run_job(const std::string& name, const std::string& script) {
        test::write_handwritten_job(jobs(""), name,
                                    "srv undo srv # agent_host srv Script undo_" + name + "\n" + script);
        std::remove(jobs("zov0.sta").c_str());
        test::write_file(jobs("zov0.new"), "script " + name + "\n");
        std::rename(jobs("zov0.new").c_str(), jobs("zov0.ext").c_str());
        test::eventually([&] { return test::file_exists(jobs("zov0.sta")); });
        return test::read_file(jobs("zov0.sta"));
    }

    test::TempDir dir;
    test::NodeNetwork network{dir.path(), {"srv", "c1"}};
    test::Node srv{network, "srv", server_ini + "lost_node_grace 1\n"};
    test::Node c1{network, "c1", client_ini};
    test::TlsProxy proxy{network.port()};
};

// Long enough that the record of a line that carries it stands out from
// pings and reports by its length alone.
const std::string padding(120, 'x');
constexpr std::size_t command_record = 150;

TEST_F(ProxiedLink, AWholeJobCrossesInCipherAndARecordSentAgainEndsTheLinkWithoutRunningTwice) {
    proxy.record_next(test::TlsProxy::to_client, command_record);
    const std::string status = run_job("stor1_t",
                                       "c1 spawnwait echo payroll" + padding + " >> job.txt\n"
                                       "c1 delay 1\n"
                                       "srv status Continuing user application\n");
    ASSERT_EQ(status, "Job complete!\n") << srv.log() << c1.log();
    EXPECT_EQ(on_c1("job.txt"), "payroll" + padding + "\n");
    EXPECT_EQ(proxy.connections(), 1);

    // Every frame of the job passed the proxy, and not one word in the clear.
    const std::string wire = proxy.captured();
    EXPECT_GT(wire.size(), 1000u);
    for (const char* word : {"spawnwait", "payroll", "xxxxxxxx", "delay", "done", "ping", "clientstart",
                             "client online", "srv c1", "c1 srv", "v1.1a"}) {
        EXPECT_EQ(wire.find(word), std::string::npos) << word;
    }
    // Nor the key, nor what TLS made of it, on the wire or in a log or trace.
    const std::string psk = node_link_psk(network.key());
    for (const std::string& text : {wire, srv.log(), srv.output(), c1.log(), c1.output()}) {
        EXPECT_EQ(text.find(network.key()), std::string::npos);
        EXPECT_EQ(text.find(network.key().substr(0, 16)), std::string::npos);
        EXPECT_EQ(text.find(psk.substr(0, 8)), std::string::npos);
        EXPECT_EQ(text.find(test::hex_of(psk).substr(0, 16)), std::string::npos);
    }

    // The line's record again, as recorded: c1 ends the link, runs nothing
    // of it, and is back as after any lost connection.
    ASSERT_TRUE(proxy.done_with(test::TlsProxy::to_client));
    ASSERT_TRUE(proxy.inject_recorded(test::TlsProxy::to_client));
    EXPECT_TRUE(c1.wait_for("damaged or injected data from 127.0.0.1, connection closed (")) << c1.log();
    EXPECT_TRUE(c1.wait_for(greeting, 2)) << c1.log();
    EXPECT_EQ(proxy.connections(), 2);
    EXPECT_EQ(on_c1("job.txt"), "payroll" + padding + "\n");
    EXPECT_EQ(c1.count("executing: srv c1 spawnwait"), 1) << c1.log();
}

TEST_F(ProxiedLink, AByteChangedOnTheWayEitherWayEndsTheLinkAndNothingOfItIsTakenIn) {
    struct Case {
        const char* name;
        test::TlsProxy::Direction way;
        test::Node* logged_by;
        std::string file;
        bool runs;  // the command itself ran: it was its report that was changed
    } cases[] = {
        {"a command to the client", test::TlsProxy::to_client, &c1, "flipped.txt", false},
        {"its report to the server", test::TlsProxy::to_server, &srv, "reported.txt", true},
    };
    int round = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.way == test::TlsProxy::to_client) proxy.flip_next(c.way, command_record);
        if (c.way == test::TlsProxy::to_server) proxy.flip_answer(c.way, command_record);
        const std::string job = std::string("stor1_") + c.file.substr(0, 4);
        const std::string status = run_job(job, "c1 spawnwait echo " + c.file + padding + " >> " + c.file + "\n");
        // A client that saw its link end before the write of its report
        // returned sends the report again on its new link, and the job takes
        // that intact copy; otherwise the lost link ends the line.
        const bool report_sent_again = c.runs && status == "Job complete!\n";
        if (!report_sent_again) {
            EXPECT_EQ(status, "Job error: Script error: connection lost with c1\n") << srv.log();
        }
        EXPECT_TRUE(proxy.done_with(c.way));
        EXPECT_TRUE(c.logged_by->wait_for("damaged or injected data from 127.0.0.1, connection closed ("))
            << c.logged_by->log();
        EXPECT_EQ(test::file_exists(c1.installation().bin() + c.file), c.runs);
        EXPECT_EQ(c1.count("executing: srv c1 spawnwait echo " + c.file), c.runs ? 1 : 0) << c1.log();
        // The link comes back as after any lost connection.
        round += 1;
        EXPECT_TRUE(c1.wait_for(greeting, round)) << c1.log();
        EXPECT_EQ(proxy.connections(), round);
    }
}

}  // namespace
}  // namespace zov
