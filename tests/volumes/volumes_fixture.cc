#include "volumes_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/run_state.h"
#include "volumes/mount_commands.h"
#include "volumes/mount_slots.h"

namespace zov::test {

MountVerifyRequest mount_request(const std::string& luns, const std::string& sizes, const std::string& units,
                                 int offset) {
    MountVerifyRequest r;
    r.job = "nightly";
    r.offset = offset;
    r.port = 2;
    r.controller = "a";
    r.mount_luns = luns;
    r.mount_sizes = sizes;
    r.units = units;
    return r;
}

void CountingClock::sleep_seconds(int seconds) {
    if (seconds <= 0) return;
    slept += seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * seconds));
}

void MountHost::SetUp() {
    san = dir / "san";
    bin = dir / "bin/";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(built_program("zovfs"), bin + "zovfs");
    setenv("ZOV_SAN_DIR", san.c_str(), 1);
    setenv("ZOV_HOST_NAME", "mh", 1);
    platform::set_clock(&clock);
    program_dir = bin;
    log_path = dir / "zov1.log";
    host_name = "mh";
    host_wwids = std::string(wwid) + "_Scsi2:&";
    last_boot_time = 1700000000;
    max_lun = 255;
    max_harddisk_volume = 255;
    ccl_required = false;
    trace_enabled = false;
    dismounted_luns.clear();
    mount_slots.fill(MountSlot{});
    highest_harddisk_volume = 0;
    present({});
}

void MountHost::TearDown() {
    platform::set_clock(nullptr);
    unsetenv("ZOV_SAN_DIR");
    unsetenv("ZOV_HOST_NAME");
}

void MountHost::present(const std::vector<std::pair<int, std::string>>& units, bool ccl) {
    std::filesystem::create_directories(san);
    std::vector<platform::PresentedUnit> presented;
    for (const auto& [lun, unit] : units) presented.push_back({wwid, lun, true, 100000, unit});
    if (ccl) presented.push_back({wwid, 0, false, 0, ""});
    ASSERT_EQ(platform::write_presented_units(san, presented), "");
}

void MountHost::boot(const std::string& os, int boot_disks) {
    ASSERT_EQ(platform::boot_sim_host(san, "mh", os, {{2, wwid}}, boot_disks), "");
    os_is_nt5 = os == "nt5";
}

platform::SimHostDevices MountHost::devices() {
    platform::SimHostDevices d;
    std::string error;
    EXPECT_TRUE(platform::read_sim_host(san, "mh", d, error)) << error;
    return d;
}

std::string MountHost::log() const { return read_file(log_path); }
std::string MountHost::mnt() const { return read_file(bin + "zov.mnt"); }
void MountHost::write_mnt(const std::string& content) const { write_file(bin + "zov.mnt", content); }

std::string MountHost::slot_text(int index) const {
    const MountSlot& s = mount_slots[static_cast<std::size_t>(index)];
    return std::to_string(s.port) + " " + std::to_string(s.dnum) + " " + s.job + " " + s.stat + " " +
           std::to_string(s.lun) + " " + std::to_string(s.cap) + " " + s.lett + " " + s.cont;
}

}  // namespace zov::test
