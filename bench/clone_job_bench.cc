// A whole clone job with its database suspended around the split, with real
// zov processes at the production time scale (ZOV_TIME_SCALE 1, or
// BENCH_TIME_SCALE): the server srv is the storage host and runs the job,
// the client c1 holds the database and runs quiex SUSPEND2000 before the
// split and RESUME2000 after it, against the simulated database server.
//
// job_s: from the external command "script stor1_app" to its status file.
// Its fixed sleeps (sleeps_s): 2 s after each of the two spawns, the end's
// 12 s on show and 1 s before the catalog (17 s), and 45 s more when
// waitnormal's first look finds the simulator's copy unfinished (on a
// loaded machine); vs_sleeps is job_s against them. window_s: the database's
// freeze window as its journal shows it, from the freeze to the thaw; it
// holds what is left of the spawn's fixed 2 s after quiex started, the
// suspend line's report to the server, the split on the server, the resume
// line's way to c1 and quiex's look for quiex.thw. One run, then its undo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "job_site.h"

namespace {

using namespace zov;

// The console's Save: a clone of D2 whose database on c1 is suspended
// around the split.
bool generate(bench::JobSite& site) {
    JobDefinition job = bench::plain_job("clone", "D2");
    job.source_selected = "c1";
    job.pre_selected = "./quiex SUSPEND2000 sa secret Sales";
    job.post_selected = "./quiex RESUME2000";
    return site.generate("app", job);
}

// The job's fixed sleeps: 17 s, and 45 s for each look at the copy after
// the first (each look is a "show" of the new member's mirror in the log).
double fixed_sleeps_s(int copy_looks) { return 17 + 45.0 * std::max(copy_looks - 1, 0); }
int copy_looks(const bench::JobSite& site) { return test::occurrences(site.srv->log(), "show M!S!"); }

void BM_CloneJobWithQuiex(benchmark::State& state) {
    bench::JobSite site;
    if (!site.up || !generate(site)) {
        state.SkipWithError("the site did not come up or the job was not made");
        return;
    }
    double job = 0, window = 0, sleeps = 0;
    int runs = 0;
    for (auto _ : state) {
        const int looks_before = copy_looks(site);
        double seconds = 0;
        if (std::string failure = site.time_job("app", seconds); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        sleeps += fixed_sleeps_s(copy_looks(site) - looks_before);
        state.SetIterationTime(seconds);
        test::eventually([&] { return !site.database->events("thaw", "Sales").empty(); });
        const auto freeze = site.database->events("freeze", "Sales"), thaw = site.database->events("thaw", "Sales");
        if (freeze.empty() || thaw.empty()) {
            state.SkipWithError("no freeze and thaw in the journal");
            return;
        }
        job += seconds;
        window += (thaw.back().micros - freeze.back().micros) / 1e6;
        runs += 1;
        if (std::string failure = site.undo("app"); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    bench::show_logs(site);
    state.counters["job_s"] = job / runs;
    state.counters["window_s"] = window / runs;
    state.counters["sleeps_s"] = sleeps / runs;
    state.counters["vs_sleeps"] = job / sleeps;
    state.SetLabel("goal: vs_sleeps at most 1.02");
}

BENCHMARK(BM_CloneJobWithQuiex)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
