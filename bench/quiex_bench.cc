// The freeze window of a SQL Server 2000 suspend: from the snapshot command
// (the database frozen) to its completion (thawed), as the simulated
// database server journals them, when the service's own "spawn" of quiex
// SUSPEND2000 and "spawnwait" of quiex RESUME2000 run around a split that
// takes no time. What remains of the window is the system's own overhead:
// the marker check of the spawn (one check a second), the spawn of
// RESUME2000 and quiex's quiex.thw check (one a second). Measured at the
// real time scale (ZOV_TIME_SCALE unset) unless the environment sets one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "core/log.h"
#include "core/run_state.h"
#include "platform/settings.h"
#include "quiex_fixture.h"
#include "scripts/command_line.h"
#include "scripts/program_spawning.h"

namespace {

using namespace zov;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FreezeWindowSuspendToResume2000(benchmark::State& state) {
    test::TempDir dir;
    test::QuiexStand stand(dir.path(), {"Sales"});
    if (!stand.start_server()) {
        state.SkipWithError("the simulated database server did not start");
        return;
    }
    for (const auto& [key, value] : stand.env()) {
        if (key != "ZOV_TIME_SCALE") setenv(key.c_str(), value.c_str(), 1);
    }
    program_dir = stand.bin();
    log_path = dir / "zov1.log";
    const double scale = platform::time_scale();
    double window = 0, spawn_lag = 0, resume = 0, thaw_lag = 0, suspend_line = 0, resume_line = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::size_t before = stand.events("thaw", "Sales").size();
        std::string answer;
        const auto suspend_start = std::chrono::steady_clock::now();
        do_spawn(CommandLine("srv srv spawn ./quiex SUSPEND2000 sa secret Sales"), answer);
        const long long suspended = test::now_micros();
        suspend_line += seconds_since(suspend_start);
        // The split would run here.
        const long long resume_start = test::now_micros();
        const auto resume_clock = std::chrono::steady_clock::now();
        do_spawnwait(CommandLine("srv srv spawnwait ./quiex RESUME2000"), answer);
        resume_line += seconds_since(resume_clock);
        if (!test::eventually([&] { return stand.events("backup", "Sales").size() > before; },
                              std::chrono::seconds(30))) {
            state.SkipWithError("the backup did not complete");
            return;
        }
        const auto freeze = stand.events("freeze", "Sales").back(), thaw = stand.events("thaw", "Sales").back();
        const double frozen = (thaw.micros - freeze.micros) / 1e6;
        state.SetIterationTime(frozen);
        window += frozen;
        spawn_lag += (suspended - freeze.micros) / 1e6;
        resume += (resume_start - suspended) / 1e6;
        thaw_lag += (thaw.micros - resume_start) / 1e6;
        ++runs;
    }
    state.counters["window_s"] = window / runs;
    state.counters["freeze_to_spawn_done_s"] = spawn_lag / runs;
    state.counters["split_s"] = resume / runs;
    state.counters["resume_start_to_thaw_s"] = thaw_lag / runs;
    state.counters["spawn_line_s"] = suspend_line / runs;
    state.counters["spawnwait_line_s"] = resume_line / runs;
    // The fixed waits that can fall inside the window: one marker check
    // interval of the spawn and one quiex.thw check interval of quiex.
    state.counters["fixed_checks_s"] = 2 * scale;
    state.counters["window_per_fixed_checks"] = window / runs / (2 * scale);
}
BENCHMARK(BM_FreezeWindowSuspendToResume2000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
