// The freeze window of a real database.
//
// FreezeWindow: PostgreSQL (pg_backup_start .. pg_backup_stop) and MariaDB
// (BACKUP STAGE START .. BACKUP STAGE END), each started as in the tests
// with durable commits and a statement log, a writer committing rows; the
// service's "spawn" of quiex SUSPEND2000 and "spawnwait" of quiex
// RESUME2000 run around a split that takes no time. The window is freeze to
// thaw as the server's own log times the two statements; beside it the
// fixed waits that can fall inside it (the spawn's marker check, one a
// second; quiex's quiex.thw look, now woken by inotify, one a second as its
// limit) and the writer's longest pause between two commits. Measured at
// the real time scale unless the environment sets ZOV_TIME_SCALE. The
// split's own cost is split_bench's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/run_state.h"
#include "database_server.h"
#include "platform/settings.h"
#include "quiex_fixture.h"
#include "scripts/command_line.h"
#include "scripts/program_spawning.h"

namespace {

using namespace zov;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double longest_pause(const std::vector<test::Commit>& record, long long from, long long to) {
    long long longest = 0;
    for (std::size_t i = 1; i < record.size(); ++i) {
        if (record[i].returned < from || record[i - 1].returned > to) continue;
        longest = std::max(longest, record[i].returned - record[i - 1].returned);
    }
    return longest / 1e6;
}

void BM_FreezeWindow(benchmark::State& state) {
    const bool pg = state.range(0) == 0;
    const test::ServerKind kind = pg ? test::ServerKind::postgresql : test::ServerKind::mariadb;
    state.SetLabel(test::name_of(kind));
    test::TempDir dir;
    test::DatabaseServer server(kind, dir / "db", test::ServerOptions{.durable = true, .statement_log = true});
    if (std::string trouble = server.start(); !trouble.empty()) {
        state.SkipWithError(trouble.c_str());
        return;
    }
    test::QuiexStand stand(dir / "quiex", {});
    test::write_file(dir / "odbc.ini", server.odbc_section("Sales", "sales"));
    test::write_file(dir / "odbcinst.ini", "");
    setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    unsetenv("ZOV_QUIEX_SQL");
    program_dir = stand.bin();
    log_path = dir / "zov1.log";
    const double scale = platform::time_scale();
    const std::string freeze_text = pg ? "pg_backup_start" : "BACKUP STAGE START";
    const std::string thaw_text = pg ? "pg_backup_stop" : "BACKUP STAGE END";
    test::Writer writer(server.connection_string(), server.quiet_session());
    double window = 0, suspend_line = 0, resume_line = 0, pause = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::size_t before = server.statement_times(thaw_text).size();
        std::string answer;
        const auto suspend_start = std::chrono::steady_clock::now();
        do_spawn(CommandLine("srv srv spawn ./quiex SUSPEND2000 zov secret Sales"), answer);
        suspend_line += seconds_since(suspend_start);
        // The split would run here.
        const auto resume_start = std::chrono::steady_clock::now();
        do_spawnwait(CommandLine("srv srv spawnwait ./quiex RESUME2000"), answer);
        resume_line += seconds_since(resume_start);
        if (!test::eventually([&] { return server.statement_times(thaw_text).size() > before; },
                              std::chrono::seconds(30))) {
            state.SkipWithError(("no thaw: " + stand.log()).c_str());
            return;
        }
        const long long frozen = server.statement_times(freeze_text).back();
        const long long thawed = server.statement_times(thaw_text).back();
        state.SetIterationTime((thawed - frozen) / 1e6);
        window += (thawed - frozen) / 1e6;
        pause += longest_pause(writer.record(), frozen, thawed + 1000000);
        ++runs;
    }
    state.counters["window_s"] = window / runs;
    state.counters["spawn_line_s"] = suspend_line / runs;
    state.counters["spawnwait_line_s"] = resume_line / runs;
    state.counters["writer_longest_pause_s"] = pause / runs;
    state.counters["fixed_checks_s"] = 2 * scale;
    state.counters["commits_per_s"] = benchmark::Counter(static_cast<double>(writer.commits()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FreezeWindow)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
