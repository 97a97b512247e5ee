// The node link under load and in its round trips, every connection inside
// TLS 1.3 keyed by the node key (the clients of this process run it with
// test::RawPeer, the stand-in server with its own TLS channel).
//
// FramesIntoInbox: the server's threads in this process (outer_thread on a
// free port, a fast clock for its one-second waits) with 25 clients that
// proved the node key in the TLS handshake, all sending signed frames at once; a drain thread
// empties the inbox as fast as it can. Reports the frames per second that
// reached the inbox, and how many of them were overwritten before the drain
// took them (the ring holds 100).
//
// CommandRoundTrip: real zov processes with their production timing
// (ZOV_TIME_SCALE 1, or BENCH_TIME_SCALE): a command sent and its "done"
// report back. ToClient: a stand-in server sends "delay 0" to a real client
// (once untimed first, while the client ends its pauses after announcing
// itself); ToServer: a raw client sends it to a real server. Each waits
// for the frame to come in (the main loop, the client's reader, the
// server's send threads), so the round trip is the exchange's own work
// (goal: under 10 ms); min/mean/max are reported in ms. The
// argument is the pause before each command: 0 sends the next command as
// soon as the report is in (the pace of a script's lines), 1 waits a random
// 1 to 2 s (not timed), so that each command finds the node at another
// point of its one-second passes.
//
// ReconnectAfterServerRestart_25Clients: a real server and 25 real client
// processes (ZOV_TIME_SCALE 1, or BENCH_TIME_SCALE), all greeted; then the
// server is killed and started again. Reports the time from the new server's
// "Ready." until the first and the last client is greeted again, beside the
// accept steps' pauses taken one client after another (25 x 3 s), which is
// what the accept loop cost before each connection was checked and paced
// on its own thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/run_state.h"
#include "e2e/stand_in_server.h"
#include "nodelink/frame.h"
#include "nodelink/link_state.h"
#include "nodelink/link_test_support.h"
#include "nodelink/server_threads.h"
#include "support/test_support.h"

namespace {

using namespace zov;
using Clock = std::chrono::steady_clock;

constexpr int clients = 25;

// The server threads of this process with 25 authenticated clients.
struct InProcessServer {
    InProcessServer() {
        program_dir = dir.path() + "/";
        log_path = dir / "zov1.log";
        host_name = "srv";
        version_token = "V1.1a(60)";
        is_server = true;
        stop_requested = false;
        correspondent_hosts = " srv ";
        reset_node_link_state();
        test::write_key(program_dir + "zov.key", key);
        setenv("ZOV_NODE_PORT", std::to_string(test::free_port()).c_str(), 1);
        server = std::thread(outer_thread);
        test::eventually([] { return node_link_port() != 0; });
        for (int i = 0; i < clients; ++i) {
            auto peer = std::make_unique<test::RawPeer>();
            if (!peer->connect_to(node_link_port())) {
                why = "a client could not connect to port " + std::to_string(node_link_port()) + "\n" + test::read_file(log_path);
                return;
            }
            if (!peer->authenticate(key)) {
                why = "a client could not prove the key: " + peer->failure() + "\n" + test::read_file(log_path);
                return;
            }
            std::string hello = "c" + std::to_string(i) + " srv client online V1.1a(60)\n";
            sign(hello);
            peer->send(hello);
            peers.push_back(std::move(peer));
        }
        // The announcements are not part of what is measured.
        test::eventually([] { return test::inbox_frames().size() == clients; });
        std::lock_guard<RecursiveTimedMutex> lock(node_link_mutex);
        for (std::string& slot : inbox) slot.clear();
    }
    ~InProcessServer() {
        stop_requested = true;
        stop_node_link();
        if (server.joinable()) server.join();
        stop_requested = false;
    }

    test::TempDir dir;
    test::FastClock clock{std::chrono::microseconds(5000)};
    const std::string key = "5f0e6d7c8b9a0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796";
    std::thread server;
    std::vector<std::unique_ptr<test::RawPeer>> peers;
    std::string why;  // "" when every client is in
};

// Empties the inbox until told to stop; counts the frames it took.
class Drain {
public:
    Drain() : thread_([this] { run(); }) {}
    ~Drain() {
        done_ = true;
        thread_.join();
    }
    long taken() const { return taken_.load(); }
    Clock::time_point last_taken() const { return Clock::time_point(Clock::duration(last_.load())); }

private:
    void run() {
        while (!done_) {
            std::lock_guard<RecursiveTimedMutex> lock(node_link_mutex);
            bool any = false;
            for (std::string& slot : inbox) {
                if (slot.empty()) continue;
                slot.clear();
                taken_ += 1;
                any = true;
            }
            if (any) last_ = Clock::now().time_since_epoch().count();
        }
    }
    std::atomic<bool> done_{false};
    std::atomic<long> taken_{0};
    std::atomic<Clock::rep> last_{0};
    std::thread thread_;
};

void BM_FramesIntoInbox_25Clients(benchmark::State& state) {
    const int frames_per_client = 2000;
    const int frames_per_send = static_cast<int>(state.range(0));
    InProcessServer server;
    if (!server.why.empty()) {
        state.SkipWithError(server.why.c_str());
        return;
    }
    // Each client's frames, signed, grouped into sends.
    std::vector<std::vector<std::string>> sends(clients);
    for (int c = 0; c < clients; ++c) {
        std::string batch;
        for (int f = 0; f < frames_per_client; ++f) {
            std::string frame = "c" + std::to_string(c) + " srv percent " + std::to_string(f) + " 42\n";
            sign(frame);
            batch += frame;
            if ((f + 1) % frames_per_send == 0) {
                sends[c].push_back(batch);
                batch.clear();
            }
        }
        if (!batch.empty()) sends[c].push_back(batch);
    }
    const long total = static_cast<long>(clients) * frames_per_client;
    long delivered = 0, lost = 0;
    for (auto _ : state) {
        Drain drain;
        const auto start = Clock::now();
        std::vector<std::thread> senders;
        for (int c = 0; c < clients; ++c) {
            senders.emplace_back([&, c] {
                for (const std::string& text : sends[c]) server.peers[c]->send(text);
            });
        }
        for (std::thread& t : senders) t.join();
        // Every frame is in once the ring has been quiet for a moment.
        long seen = -1;
        while (drain.taken() != seen && drain.taken() < total) {
            seen = drain.taken();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double seconds = std::chrono::duration<double>(drain.last_taken() - start).count();
        state.SetIterationTime(seconds);
        delivered += drain.taken();
        lost += total - drain.taken();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(delivered + lost), benchmark::Counter::kIsRate);
    state.counters["overwritten"] = static_cast<double>(lost) / static_cast<double>(state.iterations());
}

std::string time_scale() {
    const char* scale = std::getenv("BENCH_TIME_SCALE");
    return scale != nullptr ? scale : "1";
}

// The untimed pause before a command, by the benchmark's argument.
class Pause {
public:
    explicit Pause(benchmark::State& state) : random_(state.range(0) != 0) {}
    void operator()() {
        if (!random_) return;
        std::uniform_int_distribution<int> ms(1000, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms(generator_)));
    }

private:
    bool random_;
    std::mt19937 generator_{42};
};

// The test harness's own waits look every 20 ms; a round trip of a few
// milliseconds is timed by looking as soon as bytes arrive instead.
bool arrives(test::StandInServer& server, const std::string& text, std::string& body,
             std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!server.wait_for(text, body, std::chrono::milliseconds(0))) {
        if (Clock::now() >= deadline) return false;
    }
    return true;
}

bool arrives(test::RawPeer& peer, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (peer.received().find(text) == std::string::npos) {
        if (!peer.pump() || Clock::now() >= deadline) return false;
    }
    return true;
}

void report(benchmark::State& state, const std::vector<double>& ms) {
    if (ms.empty()) return;
    double sum = 0;
    for (double m : ms) sum += m;
    state.counters["min_ms"] = *std::min_element(ms.begin(), ms.end());
    state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}

// A real client process, its server played by this process.
void BM_CommandRoundTrip_ToClient(benchmark::State& state) {
    test::TempDir dir;
    test::NodeNetwork network(dir.path(), {"srv", "c1"});
    network.set_time_scale(time_scale());
    test::StandInServer server(network.port(), network.key());
    test::Node client(network, "c1", "server srv\nnoupdateservices\n");
    std::string body;
    if (!client.start() || !server.accept(std::chrono::seconds(30)) ||
        !server.wait_for("client online", body, std::chrono::seconds(30))) {
        state.SkipWithError("the client did not come up");
        return;
    }
    // Untimed: the client's pauses after it announced itself.
    server.send("srv c1 delay 0\n");
    if (!arrives(server, "c1 srv done delay", body, std::chrono::seconds(30))) {
        state.SkipWithError("no done report");
        return;
    }
    std::vector<double> ms;
    Pause pause(state);
    for (auto _ : state) {
        pause();
        const auto start = Clock::now();
        server.send("srv c1 delay 0\n");
        if (!arrives(server, "c1 srv done delay", body, std::chrono::seconds(30))) {
            state.SkipWithError("no done report");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    report(state, ms);
}

// A real server process, its client played by this process.
void BM_CommandRoundTrip_ToServer(benchmark::State& state) {
    test::TempDir dir;
    test::NodeNetwork network(dir.path(), {"srv"});
    network.set_time_scale(time_scale());
    test::Node server(network, "srv", "server srv\nstor1 srv none\nnoupdateservices\n");
    test::RawPeer peer;
    if (!server.start() || !server.wait_for("outer_thread waiting for Client connect") ||
        !peer.connect_to(network.port()) || !peer.authenticate(network.key())) {
        state.SkipWithError("the server did not come up");
        return;
    }
    auto send = [&](std::string body) {
        sign(body);
        peer.send(body);
    };
    send("bench srv client online V1.1a(60)\n");
    if (!peer.wait_for("clientstart", std::chrono::seconds(30))) {
        state.SkipWithError("not greeted");
        return;
    }
    std::vector<double> ms;
    Pause pause(state);
    for (auto _ : state) {
        pause();
        peer.pump();
        peer.received().clear();
        const auto start = Clock::now();
        send("bench srv delay 0\n");
        if (!arrives(peer, "srv bench done delay", std::chrono::seconds(30))) {
            state.SkipWithError("no done report");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    report(state, ms);
}

// A real server and 25 real clients; the server restarts under them.
void BM_ReconnectAfterServerRestart_25Clients(benchmark::State& state) {
    test::TempDir dir;
    std::vector<std::string> names{"srv"};
    for (int i = 0; i < clients; ++i) names.push_back("c" + std::to_string(i));
    test::NodeNetwork network(dir.path(), names);
    network.set_time_scale(time_scale());
    test::Node server(network, "srv", "server srv\nstor1 srv none\nnoupdateservices\n");
    std::vector<std::unique_ptr<test::Node>> nodes;
    for (int i = 0; i < clients; ++i) {
        nodes.push_back(std::make_unique<test::Node>(network, names[static_cast<std::size_t>(i) + 1],
                                                     "server srv\nnoupdateservices\n"));
    }
    const std::string greeting = "clientstart v1.1a(60)";
    auto greeted = [&](int times) {
        int count = 0;
        for (auto& node : nodes) count += node->count(greeting) >= times ? 1 : 0;
        return count;
    };
    if (!server.start() || !server.wait_for("outer_thread waiting for Client connect")) {
        state.SkipWithError("the server did not come up");
        return;
    }
    for (auto& node : nodes) {
        if (!node->start()) {
            state.SkipWithError("a client did not come up");
            return;
        }
    }
    if (!test::eventually([&] { return greeted(1) == clients; }, std::chrono::minutes(10))) {
        state.SkipWithError("not every client was greeted at the start");
        return;
    }
    double first = 0, last = 0;
    int round = 1;
    for (auto _ : state) {
        round += 1;
        server.kill();
        if (!server.start()) {
            state.SkipWithError("the server did not come back");
            return;
        }
        const auto start = Clock::now();
        test::eventually([&] { return greeted(round) > 0; }, std::chrono::minutes(10));
        first = std::chrono::duration<double>(Clock::now() - start).count();
        if (!test::eventually([&] { return greeted(round) == clients; }, std::chrono::minutes(10))) {
            state.SkipWithError("not every client was greeted after the restart");
            return;
        }
        last = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(last);
    }
    const double scale = std::atof(time_scale().c_str());
    state.counters["first_greeted_s"] = first;
    state.counters["last_greeted_s"] = last;
    state.counters["paced_one_by_one_s"] = clients * 3 * (scale > 0 ? scale : 1);
}

BENCHMARK(BM_FramesIntoInbox_25Clients)->Arg(1)->Arg(20)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoundTrip_ToClient)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoundTrip_ToServer)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconnectAfterServerRestart_25Clients)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
