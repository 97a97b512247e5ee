// A mount and a dismount of one replica on a simulated mount host at the
// real time scale (ZOV_TIME_SCALE 1, or what the environment sets), for
// both host flavours: the wall time of the two commands beside the sum of
// the fixed sleeps they make (the rescans run the real zovfs). The
// difference is the service's own overhead: rescans, library calls, the
// device files and zov.mnt.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/sim_devices.h"
#include "support/test_support.h"
#include "volumes/mount_commands.h"
#include "volumes/mount_slots.h"

namespace {

using namespace zov;

// The real scaled clock, counting the seconds asked for.
class CountingClock : public platform::Clock {
public:
    void sleep_seconds(int seconds) override {
        if (seconds <= 0) return;
        slept += seconds;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * platform::time_scale()));
    }
    long long slept = 0;
};

const std::string wwid = "10000000c920a7db";

void present(const std::string& san, bool replica) {
    std::vector<platform::PresentedUnit> units{{wwid, 0, false, 0, ""}};
    if (replica) units.push_back({wwid, 3, true, 100000, "D3"});
    platform::write_presented_units(san, units);
}

void BM_MountAndDismount(benchmark::State& state, const std::string& os) {
    test::TempDir dir;
    const std::string san = dir / "san";
    const std::string bin = dir / "bin/";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(san);
    std::filesystem::copy_file(test::built_program("zovfs"), bin + "zovfs");
    setenv("ZOV_SAN_DIR", san.c_str(), 1);
    setenv("ZOV_HOST_NAME", "mh", 1);
    CountingClock clock;
    platform::set_clock(&clock);
    program_dir = bin;
    log_path = dir / "zov1.log";
    host_name = "mh";
    host_wwids = wwid + "_Scsi2:&";
    last_boot_time = 1700000000;
    os_is_nt5 = os == "nt5";
    double fixed = 0, wall = 0;
    for (auto _ : state) {
        present(san, false);
        platform::boot_sim_host(san, "mh", os, {{2, wwid}}, 1);
        std::filesystem::remove(bin + "zov.mnt");
        MountVerifyRequest r{"nightly", 0, 2, "a", "3 ", "100 ", "d1"};
        std::string verified;
        mount_verify(r, verified);
        present(san, true);
        const long long slept_before = clock.slept;
        const auto start = std::chrono::steady_clock::now();
        std::string answer = mount_replica("nightly", "g", 3, 100);
        if (answer.empty()) answer = dismount_job("nightly");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!answer.empty()) state.SkipWithError(answer.c_str());
        state.SetIterationTime(seconds);
        wall += seconds;
        fixed += static_cast<double>(clock.slept - slept_before) * platform::time_scale();
    }
    platform::set_clock(nullptr);
    const double n = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wall / n;
    state.counters["fixed_sleeps_s"] = fixed / n;
    state.counters["overhead_s"] = (wall - fixed) / n;
    state.counters["wall_per_fixed"] = fixed > 0 ? wall / fixed : 0;
}

BENCHMARK_CAPTURE(BM_MountAndDismount, windows2000_with_rename, std::string("nt5"))
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MountAndDismount, nt4, std::string("nt4"))->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
