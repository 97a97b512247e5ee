// How soon a job that cannot finish lets go, with real zov processes at the
// production time scale (ZOV_TIME_SCALE 1, or BENCH_TIME_SCALE):
//
// StopDuringARemoteLine: a server runs a job whose line c1 carries out
// ("c1 delay 100000", a line that would not end for a day); the time from
// SIGTERM to the server's exit. WithAnApplicationToResume: the same, with
// the job's application suspended on c2, so that the stop first resumes it
// over the node link.
//
// LostNodeToJobFailure: c1 is killed while it carries out its line; the
// time from the kill to the job's failure ("monitor job failure_connection
// lost with c1" in the server's log), with zov.ini's lost_node_grace set to
// the benchmark's argument; status_file_s is when the external command's
// status file says so, after the console's 12 s of showing the end.
//
// Each is printed beside systemd's stop timeout (TimeoutStopSec, 90 s by
// default), the time a service manager gives a service before it kills it.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "jobs/job_definition.h"
#include "support/test_support.h"

namespace {

using namespace zov;
using Clock = std::chrono::steady_clock;

constexpr double systemd_stop_timeout_s = 90;

std::string time_scale() {
    const char* scale = std::getenv("BENCH_TIME_SCALE");
    return scale != nullptr ? scale : "1";
}

// A server with two clients, up and greeted, and a job for it to run.
struct Site {
    explicit Site(const std::string& server_extra) {
        network.set_time_scale(time_scale());
        srv = std::make_unique<test::Node>(network, "srv",
                                           "server srv\nstor1 srv none\nnoupdateservices\n" + server_extra);
    }
    bool start() {
        if (!srv->start()) return false;
        for (test::Node* client : {&c1, &c2}) {
            if (!client->start() ||
                !client->wait_for("executing: srv " + client->name() + " clientstart", 1, std::chrono::minutes(2))) {
                return false;
            }
        }
        return true;
    }
    std::string jobs(const std::string& file) const { return srv->installation().bin() + "jobs/" + file; }
    void write_job(const std::string& job, const std::string& script) const {
        JobDefinition d;
        d.owner = d.drive_letters = d.pre_selected = d.post_selected = d.mount_selected = d.bu_app_name = "None";
        d.clone_snap_peer = "clone";
        d.stor_selected = "stor1";
        d.clone_unit_selected = "D1 ";
        d.unit_count = 1;
        test::write_file(jobs(job + ".zoj"), job_file_text(d));
        test::write_file(jobs("undo_" + job + ".zoj"), job_file_text(d));  // as script generation writes it
        test::write_file(jobs(job + ".zov"), script);
    }
    void run(const std::string& job) const {
        test::write_file(jobs("zov0.new"), "script " + job + "\n");
        std::rename(jobs("zov0.new").c_str(), jobs("zov0.ext").c_str());
    }

    test::TempDir dir;
    test::NodeNetwork network{dir.path(), {"srv", "c1", "c2"}};
    std::unique_ptr<test::Node> srv;
    test::Node c1{network, "c1", "server srv\nnoupdateservices\n"};
    test::Node c2{network, "c2", "server srv\nnoupdateservices\n"};
};

void report(benchmark::State& state, double seconds) {
    state.counters["seconds"] = seconds;
    state.counters["systemd_stop_timeout_s"] = systemd_stop_timeout_s;
    state.counters["share_of_it"] = seconds / systemd_stop_timeout_s;
}

void stop_during_a_remote_line(benchmark::State& state, bool with_application) {
    double seconds = 0;
    for (auto _ : state) {
        Site site("");
        if (!site.start()) {
            state.SkipWithError("the nodes did not come up");
            return;
        }
        const std::string application = with_application ? "srv undo c2 spawnthaw echo resumed >> resumed.txt\n"
                                                            "srv undo c2 # freeze\n"
                                                            "c2 spawn echo suspended >> suspended.txt\n"
                                                          : "";
        site.write_job("stor1_b", "srv undo srv # agent_host srv Script undo_stor1_b\n" + application +
                                      "c1 delay 100000\nc1 delay 1\n");
        site.run("stor1_b");
        if (!site.c1.wait_for("executing: srv c1 delay 100000", 1, std::chrono::minutes(2))) {
            state.SkipWithError("the job's remote line did not start");
            return;
        }
        const auto start = Clock::now();
        site.srv->signal(SIGTERM);
        if (!test::eventually([&] { return !site.srv->running(); }, std::chrono::minutes(10))) {
            state.SkipWithError("the server did not stop");
            return;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (with_application && site.c2.count("executing: srv c2 spawnwait echo resumed") != 1) {
            state.SkipWithError("the application was not resumed");
            return;
        }
    }
    report(state, seconds);
}

void BM_StopDuringARemoteLine(benchmark::State& state) { stop_during_a_remote_line(state, false); }
void BM_StopDuringARemoteLine_WithAnApplicationToResume(benchmark::State& state) {
    stop_during_a_remote_line(state, true);
}

void BM_LostNodeToJobFailure(benchmark::State& state) {
    double seconds = 0, status_seconds = 0;
    for (auto _ : state) {
        Site site("lost_node_grace " + std::to_string(state.range(0)) + "\n");
        if (!site.start()) {
            state.SkipWithError("the nodes did not come up");
            return;
        }
        site.write_job("stor1_l", "srv undo srv # agent_host srv Script undo_stor1_l\nc1 delay 100000\n");
        site.run("stor1_l");
        if (!site.c1.wait_for("executing: srv c1 delay 100000", 1, std::chrono::minutes(2))) {
            state.SkipWithError("the job's remote line did not start");
            return;
        }
        const auto start = Clock::now();
        site.c1.kill();
        if (!site.srv->wait_for("executing: script srv monitor job failure_connection lost with c1", 1,
                                std::chrono::minutes(10))) {
            state.SkipWithError("the job did not fail for the lost node");
            return;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        // The status file follows once the console has shown the end (12 s).
        const std::string status = site.jobs("zov0.sta");
        test::eventually([&] { return test::file_exists(status); }, std::chrono::minutes(10));
        status_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    report(state, seconds);
    state.counters["grace_s"] = static_cast<double>(state.range(0));
    state.counters["status_file_s"] = status_seconds;
}

BENCHMARK(BM_StopDuringARemoteLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StopDuringARemoteLine_WithAnApplicationToResume)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LostNodeToJobFailure)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
