// A whole snapshot job with real zov processes at the production time scale
// (ZOV_TIME_SCALE 1, or BENCH_TIME_SCALE), on the site of clone_job_bench:
// srv, the storage host, snapshots D1 (a single disk) with no application
// around the split and no mount host.
//
// job_s: from the external command "script stor1_snap" to its status file;
// vs_sleeps: job_s against the job's fixed sleeps: the four looks at the
// new snapshot a second apart (zov.ini's default "snap_show"), the end's
// 12 s on show and the 1 s before the catalog (17 s). What is left is the
// job's own work and every wait that is not a fixed sleep: taken_s is the
// part before the service took the request file, BENCH_SHOW_LOGS shows the
// server's log line by line. One run, then its undo.
#include <benchmark/benchmark.h>

#include <string>

#include "job_site.h"

namespace {

using namespace zov;

constexpr double fixed_sleeps_s = 4 + 12 + 1;

void BM_SnapshotJob(benchmark::State& state) {
    bench::JobSite site;
    if (!site.up || !site.generate("snap", bench::plain_job("snap", "D1"))) {
        state.SkipWithError("the site did not come up or the job was not made");
        return;
    }
    double job = 0, taken = 0;
    int runs = 0;
    for (auto _ : state) {
        double seconds = 0, taken_s = 0;
        std::string failure = site.time_job("snap", seconds, &taken_s);
        if (failure.empty()) failure = site.undo("snap");
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        job += seconds;
        taken += taken_s;
        runs += 1;
    }
    bench::show_logs(site);
    state.counters["job_s"] = job / runs;
    state.counters["taken_s"] = taken / runs;
    state.counters["vs_sleeps"] = job / runs / fixed_sleeps_s;
    state.SetLabel("goal: vs_sleeps at most 1.02 (17 s of fixed sleeps)");
}

BENCHMARK(BM_SnapshotJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
