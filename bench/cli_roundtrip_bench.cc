// CLI round trips on loopback: a real simulated SAN (sansim serve) with 128
// units, one logged-in agent session, commands through run_cli_command as
// the service sends them. Reports commands per second and the time of one
// "show units full" of all 128 units. SimulatorPerRequest sets one request
// that reads (show this) and one that changes the array (set prefer, this
// and other in turn, saved before the answer) against arrays of 32 and 128 units: the simulator's
// cost per request should not grow with the array.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller/cli_command.h"
#include "controller/fake_agent.h"
#include "core/run_state.h"
#include "support/test_support.h"

namespace {

using namespace zov;

std::string scenario_of_units(int units) {
    std::string text = "sim subsystem SUB7\n"
                       "sim controller this serial=ZG10000001 firmware=V86P-0\n"
                       "sim controller other serial=ZG10000002 firmware=V86P-0\n";
    for (int i = 0; i < units; ++i) {
        char disk[16];
        std::snprintf(disk, sizeof disk, "DISK%d%02d%02d", 1 + i % 6, (i / 6) % 16, i / 96);
        text += std::string("sim disk ") + disk + " 100000\ninit " + disk + "\nadd unit D" +
                std::to_string(i + 1) + " " + disk + "\n";
    }
    return text;
}

// A SAN of `units` units, started once for every benchmark of the run and
// stopped at exit.
struct San {
    explicit San(int units) {
        test::write_file(dir / "services", "kelpd  " + std::to_string(test::free_port()) + "/tcp\n");
        test::write_file(dir / "hosts", "127.0.0.1 stor1\n");
        test::write_file(dir / "scenario.scn", scenario_of_units(units));
        setenv("ZOV_SERVICES_FILE", (dir / "services").c_str(), 1);
        setenv("ZOV_HOSTS_FILE", (dir / "hosts").c_str(), 1);
        std::filesystem::create_directories(dir / "bin");
        const std::string rules = std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt";
        if (test::file_exists(rules)) {
            std::filesystem::copy_file(rules, dir / "bin/shoThisRules.txt");
        } else {
            test::write_file(dir / "bin/shoThisRules.txt", "show units\nend\n");
        }
        sansim = std::make_unique<test::Process>(
            std::vector<std::string>{test::built_program("sansim"), "serve", "--dir", dir / "san",
                                     "--scenario", dir / "scenario.scn"},
            std::map<std::string, std::string>{}, dir / "sansim.out");
        test::eventually([&] { return sansim->output().find("agent listening") != std::string::npos; });
        log_path = dir / "zov1.log";
        subsystem_name = "SUB7";
        session = std::make_unique<AgentSession>("stor1", dir / "san/agent", 2, false, 10);
        parser = std::make_unique<CliParser>(dir / "bin/", "");
        if (!session->logged_in()) std::fprintf(stderr, "not logged in: %s\n", sansim->output().c_str());
    }
    test::TempDir dir;
    std::unique_ptr<test::Process> sansim;
    std::unique_ptr<AgentSession> session;
    std::unique_ptr<CliParser> parser;
};

San& san(int units = 128) {
    static std::map<int, std::unique_ptr<San>> sans;
    std::unique_ptr<San>& instance = sans[units];
    if (!instance) instance = std::make_unique<San>(units);
    // Each SAN names its own agent port: the sessions set up later read it.
    setenv("ZOV_SERVICES_FILE", (instance->dir / "services").c_str(), 1);
    setenv("ZOV_HOSTS_FILE", (instance->dir / "hosts").c_str(), 1);
    return *instance;
}

void run_command(benchmark::State& state, const std::string& command) {
    San& s = san();
    if (!s.session->logged_in()) {
        state.SkipWithError("no agent session");
        return;
    }
    std::string answer, error;
    std::size_t bytes = 0;
    for (auto _ : state) {
        run_cli_command(*s.parser, *s.session, command, answer, error);
        if (!error.empty()) {
            state.SkipWithError(("error: " + error).c_str());
            break;
        }
        bytes += answer.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The agent exchange alone: request out, reply joined up to "<EoM>".
void BM_AgentRequest_ShowThis(benchmark::State& state) {
    San& s = san();
    std::string reply;
    for (auto _ : state) {
        s.session->request("200|SUB7|show this", reply);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RunCliCommand_ShowThis(benchmark::State& state) { run_command(state, "show this"); }
void BM_RunCliCommand_ShowUnits(benchmark::State& state) { run_command(state, "show units"); }
void BM_RunCliCommand_ShowUnitsFull128(benchmark::State& state) { run_command(state, "show units full"); }
// A changing command: the array saves its state before it answers.
void BM_RunCliCommand_SetPrefer(benchmark::State& state) { run_command(state, "set D1 prefer=this"); }

// The channel alone: the same 128-unit listing, answered at once by an
// in-process agent, so the simulator's own work is left out.
void BM_ChannelOnly_ShowUnitsFull128(benchmark::State& state) {
    San& s = san();
    std::string listing;
    s.session->request("200|SUB7|show units full", listing);
    test::TempDir dir;
    test::FakeAgent agent(dir.path());
    agent.password = "Quick1";
    agent.on_request = [&](const std::string&) { return test::AgentReply{listing + "<EoM>"}; };
    agent.start();
    test::write_password_file(dir / "agent", "a\nb\nQuick1\n");
    AgentSession session("stor1", dir / "agent", 2, false, 10);
    if (!session.logged_in()) {
        state.SkipWithError("no fake agent session");
        return;
    }
    std::string answer, error;
    for (auto _ : state) {
        run_cli_command(*s.parser, session, "show units full", answer, error);
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
    setenv("ZOV_SERVICES_FILE", (s.dir / "services").c_str(), 1);
}

// One request to the simulator of range(0) units: range(1) 0 reads, 1 changes.
void BM_SimulatorPerRequest(benchmark::State& state) {
    San& s = san(static_cast<int>(state.range(0)));
    if (!s.session->logged_in()) {
        state.SkipWithError("no agent session");
        return;
    }
    // The changing request swaps D1's preferred path, so that every one of them changes the array.
    const std::vector<std::string> requests = state.range(1) == 0
        ? std::vector<std::string>{"200|SUB7|show this"}
        : std::vector<std::string>{"200|SUB7|set D1 prefer=this", "200|SUB7|set D1 prefer=other"};
    std::string reply;
    std::size_t next = 0;
    for (auto _ : state) {
        s.session->request(requests[next++ % requests.size()], reply);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(state.range(1) == 0 ? "show this" : "set prefer") +
                   ", goal: flat (the same at 32 and 128 units)");
}

BENCHMARK(BM_SimulatorPerRequest)->ArgsProduct({{32, 128}, {0, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AgentRequest_ShowThis)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunCliCommand_ShowThis)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunCliCommand_ShowUnits)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunCliCommand_ShowUnitsFull128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunCliCommand_SetPrefer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ChannelOnly_ShowUnitsFull128)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
