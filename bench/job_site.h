// A site for timing whole jobs with real zov processes at the production
// time scale (ZOV_TIME_SCALE 1, or BENCH_TIME_SCALE): a simulated SAN with
// one unit of every kind (tests/jobs/scenarios/every_kind.scn), the server
// srv as its storage host, the client c1 with a simulated database server
// for quiex. Jobs are saved as the console saves them and run through the
// external command file, as an operator's script would.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/run_state.h"
#include "e2e/server_save.h"
#include "jobs/job_definition.h"
#include "jobs/script_generation.h"
#include "quiex_fixture.h"
#include "support/test_support.h"

namespace zov::bench {

inline std::string time_scale() {
    const char* scale = std::getenv("BENCH_TIME_SCALE");
    return scale != nullptr ? scale : "1";
}

// A job of `units` by `method` ("clone", "snap") with nothing around it.
inline JobDefinition plain_job(const std::string& method, const std::string& units) {
    JobDefinition job;
    job.owner = job.drive_letters = job.mount_selected = job.bu_app_name = "None";
    job.pre_selected = job.post_selected = job.source_selected = "None";
    job.clone_unit_selected = units;
    job.clone_snap_peer = method;
    return job;
}

struct JobSite {
    JobSite() {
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

    // The console's Save of `job` as stor1_NAME, srv its storage host.
    bool generate(const std::string& name, const JobDefinition& job) {
        test::act_as_server({srv->installation().bin(), san->agent_dir(), "sub5", dir / "generate.log", san->env()});
        mount_connection = "none";
        return test::save_job(name, job).empty();
    }

    // The status of `request` written to the external command file; with
    // `taken_s`, the seconds until the service took the request (to within
    // a few milliseconds).
    std::string run(const std::string& request, double* taken_s = nullptr) const {
        const std::string stem = jobs("zov0");
        std::remove((stem + ".sta").c_str());
        test::write_file(stem + ".new", request + "\n");
        const auto written = std::chrono::steady_clock::now();
        std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
        if (taken_s != nullptr) {
            while (test::file_exists(stem + ".ext")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            *taken_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
        }
        test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); },
                         std::chrono::minutes(10));
        return test::read_file(stem + ".sta");
    }

    // Runs the job stor1_NAME through the request file: "" and its time in
    // `seconds` (and taken_s as run() gives it), or why it failed.
    std::string time_job(const std::string& name, double& seconds, double* taken_s = nullptr) const {
        const auto start = std::chrono::steady_clock::now();
        const std::string status = run("script stor1_" + name, taken_s);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status == "Job complete!\n" ? "" : "the job failed: " + status;
    }

    // Undoes the job stor1_NAME, so that the next run finds the array as it
    // was: "" or why not.
    std::string undo(const std::string& name) const {
        return run("script undo_stor1_" + name) == "Job complete!\n" ? "" : "the undo failed";
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<test::NodeNetwork> network;
    std::unique_ptr<test::Node> srv, c1;
    std::unique_ptr<test::QuiexStand> database;
    bool up = false;
};

// BENCH_SHOW_LOGS: both nodes' logs on standard error, to see where the time went.
inline void show_logs(const JobSite& site) {
    if (std::getenv("BENCH_SHOW_LOGS") == nullptr) return;
    std::fprintf(stderr, "--- srv:\n%s\n--- c1:\n%s\n", site.srv->log().c_str(), site.c1->log().c_str());
}

}  // namespace zov::bench
