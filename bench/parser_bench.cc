// Parsing the two largest listings with the installed rules file: "show
// units full" of 128 units and "show dev full" of 84 disks, answers captured
// from sansim at start-up. The rules are loaded once, outside the timing, and
// again per answer in the "WithRulesLoad" variants (as run_cli_command does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "controller/cli_parser.h"
#include "support/test_support.h"

namespace {

using namespace zov;

std::string disk_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "DISK%d%02d%02d", 1 + i % 6, (i / 6) % 16, i / 96);
    return name;
}

// `disks` disks, the first `units` of them initialised with a unit each.
std::string scenario(int disks, int units) {
    std::string text = "sim subsystem SUB7\n";
    for (int i = 0; i < disks; ++i) {
        text += "sim disk " + disk_name(i) + " 100000\n";
        if (i < units) text += "init " + disk_name(i) + "\nadd unit D" + std::to_string(i + 1) + " " + disk_name(i) + "\n";
    }
    return text;
}

std::string captured_answer(const test::TempDir& dir, const std::string& name, const std::string& text,
                            const std::string& command) {
    test::write_file(dir / (name + ".scn"), text);
    test::run_program({test::built_program("sansim"), "init", dir / name, "--scenario", dir / (name + ".scn")});
    std::string answer;
    test::run_program({test::built_program("sansim"), "cli", dir / name, command}, &answer);
    return answer;
}

struct Answers {
    Answers()
        : units_full(captured_answer(dir, "units", scenario(128, 128), "show units full")),
          dev_full(captured_answer(dir, "disks", scenario(84, 0), "show dev full")) {}
    test::TempDir dir;
    std::string units_full;
    std::string dev_full;
};

const Answers& answers() {
    static Answers captured;
    return captured;
}

void parse_listing(benchmark::State& state, const std::string& command, const std::string& answer,
                   int expected_rows, bool load_each_time) {
    CliParser parser(std::string(ZOV_SOURCE_DIR) + "/data/", command);
    parser.load_rules();
    for (auto _ : state) {
        if (load_each_time) parser.load_rules();
        parser.parse_answer(answer);
        benchmark::DoNotOptimize(parser.units.data());
    }
    const int rows = command == "show dev full" ? parser.device_count : parser.unit_count;
    if (!parser.status.empty() || rows != expected_rows) {
        state.SkipWithError(("status \"" + parser.status + "\", rows " + std::to_string(rows)).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}

void ShowUnitsFull128(benchmark::State& state) { parse_listing(state, "show units full", answers().units_full, 128, false); }
void ShowDevFull84(benchmark::State& state) { parse_listing(state, "show dev full", answers().dev_full, 84, false); }
void ShowUnitsFull128WithRulesLoad(benchmark::State& state) {
    parse_listing(state, "show units full", answers().units_full, 128, true);
}
void ShowDevFull84WithRulesLoad(benchmark::State& state) {
    parse_listing(state, "show dev full", answers().dev_full, 84, true);
}

BENCHMARK(ShowUnitsFull128)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShowDevFull84)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShowUnitsFull128WithRulesLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShowDevFull84WithRulesLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
