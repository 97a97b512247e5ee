// Jobs on the server's main thread: saving the script of a 32-unit and a
// 128-unit clone (every container type a clone takes, mounted, so that
// every unit gets its number and mount lines; the wall time beside the CPU
// time shows what waits on files, zov.seq above all; the 128-unit job is
// refused whole once its script is made), and the interpreter's own time
// per line of a 3000-line script against a 30-line one. The interpreter's
// lines are "ping" commands, which run through the executor and write only
// their log line, and whole-second pauses are skipped, so what is left is
// the interpreter's reading, parsing and dispatch of each line and its log
// line: a flat cost per line shows that no line is paid for by re-reading
// the ones before it. InterpreterPerLineWithUndo makes every other line an
// undo record, each appended to the undo script; LogLine and UndoLine are
// one line of each file alone. For scale, ReadEveryLineAfresh reads a
// working copy the way a rewind-and-read-N loop would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_definition.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "net/client_socket.h"
#include "platform/clock.h"
#include "scripts/script_interpreter.h"
#include "scripts/script_state.h"
#include "storage/storage_state.h"
#include "support/test_support.h"

namespace {

using namespace zov;

class NoPauses : public platform::Clock {
public:
    void sleep_seconds(int) override {}
};

NoPauses no_pauses;

std::string disk(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "DISK%d%02d%02d", 1 + k % 6, (k / 6) % 16, k / 96);
    return name;
}

void prepare_server(const std::string& home) {
    platform::set_clock(&no_pauses);
    program_dir = home + "/bin/";
    std::filesystem::create_directories(program_dir + "jobs");
    log_path = home + "/zov1.log";
    host_name = "srv";
    storage_host_entry = "srv sub1";
    is_server = true;
    trace_enabled = false;
    ccl_required = false;
    max_lun = 255;
}

// Units D1..DN cycling through single disk, mirrorset of two, stripeset of
// two disks and stripeset of two mirrorsets, each with free disks for its
// replica.
void plan_units(int job_units) {
    subsys_units.clear();
    int next_disk = 0;
    auto take = [&next_disk] { return disk(next_disk++); };
    for (UnitPlan& p : unit_plans) p = UnitPlan{};
    for (int r = 0; r < job_units; ++r) {
        UnitPlan& p = unit_plans[static_cast<std::size_t>(r)];
        p.unit_name = "D" + std::to_string(r + 1);
        p.container_type = 1 + r % 4;
        p.size = 100000;
        const std::string n = std::to_string(r);
        switch (p.container_type) {
            case jbod: {
                const std::string d = take();
                p.member_text = d + " " + d + " 1 ";
                p.target_disks = take() + " ";
                break;
            }
            case mirrorset:
                p.member_text = "m" + n + " M" + n + " 2 " + take() + " " + take() + " ";
                p.target_disks = take() + " ";
                break;
            case stripeset:
                p.member_text = "s" + n + " " + take() + " 1 " + take() + " 1 ";
                p.target_disks = take() + " " + take() + " ";
                break;
            default:
                p.member_text = "s" + n + " MA" + n + " 2 " + take() + " " + take() + " MB" + n + " 2 " + take() + " " +
                                take() + " ";
                p.target_disks = take() + " " + take() + " ";
                break;
        }
        subsys_units += p.unit_name + " ";
    }
}

void SaveJob(benchmark::State& state) {
    const int job_units = static_cast<int>(state.range(0));
    test::TempDir home;
    prepare_server(home.path());
    plan_units(job_units);
    JobDefinition job;
    job.owner = job.pre_selected = job.post_selected = job.bu_app_name = "None";
    job.clone_snap_peer = "clone";
    job.source_selected = "app1";
    job.mount_selected = "hosta";
    mount_connection = "HOSTA1";
    for (int u = 1; u <= job_units; ++u) {
        job.clone_unit_selected += "D" + std::to_string(u) + " ";
        job.drive_letters += "X" + std::to_string(u) + ": ";
    }
    // Past 32 units a job-file line cannot hold the job: the whole script
    // is made and its names taken, then nothing is written.
    const bool refused_whole = job_units > 32;
    std::size_t lines = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(job_mutex);
            current_job = job;
        }
        std::string error;
        create_script("big", error);
        if (!error.empty() && !(refused_whole && error.rfind("the job file cannot hold ", 0) == 0)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        const std::string script = test::read_file(program_dir + "jobs/stor1_big.zov");
        lines = static_cast<std::size_t>(std::count(script.begin(), script.end(), '\n'));
        state.ResumeTiming();
    }
    state.counters["script_lines"] = static_cast<double>(lines);
    state.SetLabel(std::string(refused_whole ? "refused whole, " : "") +
                   "goal: wall time close to CPU time (zov.seq written once)");
    platform::set_clock(nullptr);
}
// 32 units: the most whose sizes, replicas and LUNs each fit on a job-file
// line (254 bytes); a 128-unit job is refused whole once its script is made.
BENCHMARK(SaveJob)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// Every `undo_every`-th line (0: none) an undo record, the others pings.
std::string ping_script(int lines, int undo_every = 0) {
    std::string script = "srv status Script bench\nsrv undo srv # agent_host srv Script undo_stor1_bench\n";
    for (int i = 2; i < lines; ++i) {
        const bool undo = undo_every > 0 && i % undo_every == 0;
        script += (undo ? "srv undo srv ping " : "srv ping ") + std::to_string(i) + "\n";
    }
    return script;
}

void run_script_lines(benchmark::State& state, int lines, int undo_every) {
    test::TempDir home;
    prepare_server(home.path());
    JobDefinition job;
    job.owner = job.drive_letters = job.pre_selected = job.post_selected = "None";
    job.mount_selected = job.bu_app_name = "None";
    job.clone_unit_selected = "D1";
    job.unit_count = 1;
    test::write_file(program_dir + "jobs/stor1_bench.zoj", job_file_text(job));
    const std::string script = ping_script(lines, undo_every);
    bool connected = false;
    ClientSocket link("", "fake", connected, false, 1);
    CliParser parser(program_dir, "show this");
    AgentSession session(host_name, "", 2, false, 1);
    for (auto _ : state) {
        state.PauseTiming();
        test::write_file(program_dir + "jobs/stor1_bench.zov", script);
        std::remove((program_dir + "jobs/stor1_bench.zox").c_str());
        script_state = 0;
        state.ResumeTiming();
        std::string answer;
        do_script("stor1_bench", "", answer, link, parser, session);
        if (!answer.empty()) state.SkipWithError(answer.c_str());
    }
    state.counters["per_line"] =
        benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel("goal: flat per line, no file opened per line");
    platform::set_clock(nullptr);
}

void InterpreterPerLine(benchmark::State& state) { run_script_lines(state, static_cast<int>(state.range(0)), 0); }
BENCHMARK(InterpreterPerLine)->Arg(30)->Arg(3000)->Unit(benchmark::kMillisecond);

void InterpreterPerLineWithUndo(benchmark::State& state) {
    run_script_lines(state, static_cast<int>(state.range(0)), 2);
}
BENCHMARK(InterpreterPerLineWithUndo)->Arg(30)->Arg(3000)->Unit(benchmark::kMillisecond);

// One log line and one undo line, as the interpreter writes them for its
// lines: the cost of getting a line into its file.
void LogLine(benchmark::State& state) {
    test::TempDir home;
    prepare_server(home.path());
    for (auto _ : state) write_log(log_path, "executing: script srv ping 1234");
    state.SetLabel("goal: no open and close per line");
    platform::set_clock(nullptr);
}
BENCHMARK(LogLine)->Unit(benchmark::kMicrosecond);

void UndoLine(benchmark::State& state) {
    test::TempDir home;
    prepare_server(home.path());
    for (auto _ : state) append_undo("stor1_bench", "srv cli errorok del d129");
    state.SetLabel("goal: no open and close per line");
    platform::set_clock(nullptr);
}
BENCHMARK(UndoLine)->Unit(benchmark::kMicrosecond);

// Rewind, then read N lines, for each line N: the cost a fresh reading for
// every line would add.
void ReadEveryLineAfresh(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    test::TempDir home;
    const std::string path = home.path() + "/temp.job";
    test::write_file(path, ping_script(lines));
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "r");
        char buffer[255];
        for (int n = 1; n <= lines; ++n) {
            std::rewind(file);
            for (int i = 0; i < n && std::fgets(buffer, sizeof buffer, file); ++i) {
            }
            benchmark::DoNotOptimize(buffer);
        }
        std::fclose(file);
    }
    state.counters["per_line"] =
        benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ReadEveryLineAfresh)->Arg(30)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
