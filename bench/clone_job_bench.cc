// A whole clone job with its database suspended around the split, with real
// zov processes at the production time scale (ZOV_TIME_SCALE 1, or
// BENCH_TIME_SCALE): the server srv is the storage host and runs the job,
// the client c1 holds the database and runs quiex SUSPEND2000 before the
// split and RESUME2000 after it, against the simulated database server.
//
// job_s: from the external command "script stor1_app" to its status file.
// Its fixed sleeps: 2 s after each of the two spawns, the end's 12 s on
// show and 1 s before the catalog (17 s), and 45 s more when waitnormal's
// first look finds the simulator's copy unfinished (on a loaded machine):
// BENCH_SHOW_LOGS shows which it was. window_s: the database's
// freeze window as its journal shows it, from the freeze to the thaw; it
// holds what is left of the spawn's fixed 2 s after quiex started, the
// suspend line's report to the server, the split on the server, the resume
// line's way to c1 and quiex's look for quiex.thw. One run, then its undo.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "core/run_state.h"
#include "jobs/job_definition.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "quiex_fixture.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "support/test_support.h"

namespace {

using namespace zov;
using Clock = std::chrono::steady_clock;

std::string time_scale() {
    const char* scale = std::getenv("BENCH_TIME_SCALE");
    return scale != nullptr ? scale : "1";
}

struct Site {
    Site() {
        const std::string scenario =
            test::read_file(std::string(ZOV_SOURCE_DIR) + "/tests/jobs/scenarios/every_kind.scn");
        san = std::make_unique<test::SimulatedSan>(dir / "sim", scenario, std::vector<std::string>{"srv", "c1"});
        if (!san->start()) return;
        network = std::make_unique<test::NodeNetwork>(dir / "nodes", std::vector<std::string>{"srv", "c1"},
                                                      san.get());
        network->set_time_scale(time_scale());
        srv = std::make_unique<test::Node>(*network, "srv",
                                           "server srv\nstor1 srv sub5\nzarn " + san->agent_dir() +
                                               "\nnoupdateservices\n");
        c1 = std::make_unique<test::Node>(*network, "c1", "server srv\nnoupdateservices\n");
        database = std::make_unique<test::QuiexStand>(dir / "db", std::vector<std::string>{"Sales"},
                                                      c1->installation().bin());
        if (!database->start_server()) return;
        const std::string scale = c1->env()["ZOV_TIME_SCALE"];
        c1->env() = database->env();
        c1->env()["ZOV_TIME_SCALE"] = scale;
        up = srv->start() && c1->start() && c1->wait_for("clientstart", 1, std::chrono::minutes(2));
    }

    std::string jobs(const std::string& file) const { return srv->installation().bin() + "jobs/" + file; }

    // The console's Save: a clone of D2 whose database on c1 is suspended
    // around the split.
    bool generate() {
        for (const auto& [key, value] : san->env()) {
            if (key != "ZOV_SAN_DIR") setenv(key.c_str(), value.c_str(), 1);
        }
        JobDefinition job;
        job.owner = job.drive_letters = job.mount_selected = job.bu_app_name = "None";
        job.clone_unit_selected = "D2";
        job.clone_snap_peer = "clone";
        job.source_selected = "c1";
        job.pre_selected = "./quiex SUSPEND2000 sa secret Sales";
        job.post_selected = "./quiex RESUME2000";
        host_name = "srv";
        program_dir = srv->installation().bin();
        log_path = dir / "generate.log";
        agent_dir = san->agent_dir();
        subsystem_name = "sub5";
        storage_host_entry = "srv sub5";
        is_server = true;
        ccl_required = true;
        mount_connection = "none";
        AgentSession session(host_name, agent_dir, 2, false, 10);
        CliParser parser(program_dir, "show this");
        agent_seen = session.logged_in();
        if (!agent_seen) return false;
        build_unit_list(parser, session);
        std::string error;
        make_cloneable_list(parser, session, job.clone_unit_selected, job.clone_snap_peer, error);
        if (!error.empty()) return false;
        {
            std::lock_guard<std::mutex> lock(job_mutex);
            current_job = job;
        }
        create_script("app", error);
        return error.empty();
    }

    std::string run(const std::string& request) const {
        const std::string stem = jobs("zov0");
        std::remove((stem + ".sta").c_str());
        test::write_file(stem + ".new", request + "\n");
        std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
        test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); },
                         std::chrono::minutes(10));
        return test::read_file(stem + ".sta");
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<test::NodeNetwork> network;
    std::unique_ptr<test::Node> srv, c1;
    std::unique_ptr<test::QuiexStand> database;
    bool up = false;
};

void BM_CloneJobWithQuiex(benchmark::State& state) {
    Site site;
    if (!site.up || !site.generate()) {
        state.SkipWithError("the site did not come up or the job was not made");
        return;
    }
    double job = 0, window = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string status = site.run("script stor1_app");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (status != "Job complete!\n") {
            state.SkipWithError(("the job failed: " + status).c_str());
            return;
        }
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
        // The next run needs the array as it was.
        if (site.run("script undo_stor1_app") != "Job complete!\n") {
            state.SkipWithError("the undo failed");
            return;
        }
    }
    // BENCH_SHOW_LOGS: both nodes' logs on standard error, to see where the time went.
    if (std::getenv("BENCH_SHOW_LOGS") != nullptr) {
        std::fprintf(stderr, "--- srv:\n%s\n--- c1:\n%s\n", site.srv->log().c_str(), site.c1->log().c_str());
    }
    state.counters["job_s"] = job / runs;
    state.counters["window_s"] = window / runs;
}

BENCHMARK(BM_CloneJobWithQuiex)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
