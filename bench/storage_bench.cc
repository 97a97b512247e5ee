// The storage picture of a full array: build_unit_list (inventory, then the
// eligibility of every unit) on a simulated array of 128 units and 84 disks
// of every container type. Measured through a real `sansim serve`, with the
// service's own share (CPU time of the calling thread, the rest being the
// wait for the agent), and again with the same answers replayed at once by
// an in-process agent, so that only the service's work and the loopback
// exchange remain.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "controller/fake_agent.h"
#include "core/run_state.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "support/test_support.h"

namespace {

using namespace zov;

std::string disk_name(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "DISK%d%02d%02d", 1 + k % 6, (k / 6) % 16, k / 96);
    return name;
}

// 84 disks: 26 single-disk units, 10 mirrorsets of two, 3 stripesets of two
// disks, 2 stripesets of two mirrorsets, 2 raidsets of three, a concatset of
// two (18 units on 42 disks), 11 partitioned disks carrying 84 units, and 5
// free disks: 128 units.
std::string full_array_scenario() {
    std::string text = "sim subsystem SUB9\n"
                       "sim controller this serial=ZG90000001 firmware=V86P-0\n"
                       "sim controller other serial=ZG90000002 firmware=V86P-0\n";
    int disk = 0;
    int unit = 0;
    auto next_disk = [&](long long size, const std::string& extra = "") {
        const std::string name = disk_name(disk++);
        text += "sim disk " + name + " " + std::to_string(size) + extra + "\n";
        return name;
    };
    auto add_unit = [&](const std::string& container) {
        text += "add unit D" + std::to_string(++unit) + " " + container + "\n";
    };
    for (int i = 0; i < 26; ++i) {
        const std::string d = next_disk(100000);
        text += "init " + d + "\n";
        add_unit(d);
    }
    for (int i = 1; i <= 10; ++i) {
        const std::string a = next_disk(100000), b = next_disk(100000);
        text += "add mirror M" + std::to_string(i) + " " + a + " " + b + "\ninit M" + std::to_string(i) + "\n";
        add_unit("M" + std::to_string(i));
    }
    for (int i = 1; i <= 3; ++i) {
        const std::string a = next_disk(50000), b = next_disk(50000);
        text += "add stripe S" + std::to_string(i) + " " + a + " " + b + "\ninit S" + std::to_string(i) + "\n";
        add_unit("S" + std::to_string(i));
    }
    for (int i = 1; i <= 2; ++i) {
        std::string mirrors;
        for (int m = 0; m < 2; ++m) {
            const std::string name = "SM" + std::to_string(i) + "M" + std::to_string(m);
            const std::string a = next_disk(60000), b = next_disk(60000);
            text += "add mirror " + name + " " + a + " " + b + "\n";
            mirrors += " " + name;
        }
        text += "add stripe SM" + std::to_string(i) + mirrors + "\ninit SM" + std::to_string(i) + "\n";
        add_unit("SM" + std::to_string(i));
    }
    for (int i = 1; i <= 2; ++i) {
        const std::string a = next_disk(40000), b = next_disk(40000), c = next_disk(40000);
        const std::string name = "R" + std::to_string(i);
        text += "add raidset " + name + " " + a + " " + b + " " + c + "\ninit " + name + "\n";
        add_unit("R" + std::to_string(i));
    }
    {
        const std::string a = next_disk(30000), b = next_disk(20000);
        text += "add concatset C1 " + a + " " + b + "\ninit C1\n";
        add_unit("C1");
    }
    for (int i = 0; i < 11; ++i) {
        const int partitions = i < 7 ? 8 : 7;
        const std::string d = next_disk(800000, " partitions=" + std::to_string(partitions));
        for (int p = 0; p < partitions; ++p) add_unit(d);
    }
    for (int i = 0; i < 5; ++i) next_disk(100000 + i * 20000);
    text += "sim connection HOSTA1 controller=this port=1 adapter=1000-0000-C920-0001\n";
    if (disk != 84 || unit != 128) std::fprintf(stderr, "scenario has %d disks, %d units\n", disk, unit);
    return text;
}

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The array, started once for the run; a recording agent in front of it
// that keeps every answer, so that it can replay them later without sansim.
struct FullArray {
    FullArray() {
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::copy_file(std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt",
                                   dir / "bin/shoThisRules.txt");
        san = std::make_unique<test::SimulatedSan>(dir.path(), full_array_scenario(),
                                                   std::vector<std::string>{"stor1"});
        if (!san->start()) {
            std::fprintf(stderr, "sansim did not start: %s\n", san->output().c_str());
            return;
        }
        for (const auto& [name, value] : san->env()) {
            if (name != "ZOV_SAN_DIR") setenv(name.c_str(), value.c_str(), 1);
        }
        host_name = "stor1";
        log_path = dir / "zov1.log";
        subsystem_name = "SUB9";
        storage_host_entry = "stor1 SUB9";
        host_wwids = "none_0";
        session = std::make_unique<AgentSession>("stor1", san->agent_dir(), 2, false, 10);
        parser = std::make_unique<CliParser>(dir / "bin/", "show this");
        agent_seen = session->logged_in();
        if (!agent_seen) return;
        std::string error;
        check_firmware(error, *parser, *session);

        // The recording agent forwards to sansim with a session of its own.
        forward = std::make_unique<AgentSession>("stor1", san->agent_dir(), 2, false, 10);
        const std::string sansim_services = san->services_file();
        std::filesystem::create_directories(dir / "recorder");
        recorder = std::make_unique<test::FakeAgent>(dir / "recorder");
        recorder->password = "Replay1";
        recorder->on_request = [this](const std::string& request) {
            std::lock_guard<std::mutex> lock(mutex);
            ++requests;
            auto known = answers.find(request);
            if (replaying && known != answers.end()) return test::AgentReply{known->second + "<EoM>"};
            std::string reply;
            forward->request(request, reply);
            answers[request] = reply;
            return test::AgentReply{reply + "<EoM>"};
        };
        recorder->start();
        test::write_password_file(dir / "recorder/agent", "a\nb\nReplay1\n");
        replay_session = std::make_unique<AgentSession>("stor1", dir / "recorder/agent", 2, false, 10);
        setenv("ZOV_SERVICES_FILE", sansim_services.c_str(), 1);
        ready = replay_session->logged_in();
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<AgentSession> session;
    std::unique_ptr<CliParser> parser;
    std::unique_ptr<AgentSession> forward;
    std::unique_ptr<test::FakeAgent> recorder;
    std::unique_ptr<AgentSession> replay_session;
    std::mutex mutex;
    std::map<std::string, std::string> answers;
    std::atomic<bool> replaying{false};
    int requests = 0;
    bool ready = false;
};

FullArray& full_array() {
    static FullArray instance;
    return instance;
}

const char* const expected_start = "D1 D2 ";

void measure(benchmark::State& state, AgentSession& session) {
    FullArray& a = full_array();
    double service = 0, wall = 0;
    for (auto _ : state) {
        const double wall_start = seconds(CLOCK_MONOTONIC), cpu_start = seconds(CLOCK_THREAD_CPUTIME_ID);
        build_unit_list(*a.parser, session);
        service += seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
        wall += seconds(CLOCK_MONOTONIC) - wall_start;
    }
    if (subsys_units.rfind(expected_start, 0) != 0 || test::occurrences(subsys_units, " ") != 128) {
        state.SkipWithError(("unexpected unit list: " + subsys_units.substr(0, 200)).c_str());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["service_ms"] = service * 1000 / n;
    state.counters["agent_wait_ms"] = (wall - service) * 1000 / n;
    state.SetItemsProcessed(state.iterations() * 128);  // units judged
}

// The whole refresh as the service runs it against the simulated array.
void BM_BuildUnitList_Sansim(benchmark::State& state) {
    FullArray& a = full_array();
    if (!agent_seen) {
        state.SkipWithError("no agent session");
        return;
    }
    measure(state, *a.session);
}

// The same refresh, every answer replayed at once by an in-process agent.
void BM_BuildUnitList_Replayed(benchmark::State& state) {
    FullArray& a = full_array();
    if (!a.ready) {
        state.SkipWithError("no recording agent");
        return;
    }
    build_unit_list(*a.parser, *a.replay_session);  // records every answer once
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.requests = 0;
    }
    a.replaying = true;
    measure(state, *a.replay_session);
    std::lock_guard<std::mutex> lock(a.mutex);
    state.counters["commands"] = static_cast<double>(a.requests) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_BuildUnitList_Sansim)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildUnitList_Replayed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
