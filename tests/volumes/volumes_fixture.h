// A mount host for the volume tests: a simulated host in a temporary SAN
// directory (one adapter on port 2), an installation directory with the
// built zovfs, the run state a node would have, and a clock whose seconds
// are two milliseconds (counted, so a test can tell the fixed sleeps).
#pragma once

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/sim_devices.h"
#include "volumes/mount_commands.h"
#include "support/test_support.h"

namespace zov::test {

// A mountverify of job "nightly" through port 2 and controller "a".
MountVerifyRequest mount_request(const std::string& luns, const std::string& sizes, const std::string& units = "",
                                 int offset = 0);

class CountingClock : public platform::Clock {
public:
    void sleep_seconds(int seconds) override;
    // Its sleeps take no time, but a limit for a program of the host (zovfs)
    // keeps the tests' floor in real time.
    std::chrono::nanoseconds limit_floor(std::chrono::milliseconds wait) override {
        return std::min<std::chrono::nanoseconds>(wait, test::limit_floor);
    }
    long long slept = 0;  // seconds asked for
};

class MountHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The array presents `units` (LUN -> unit) to the host's adapter (and
    // the command console LUN as LUN 0 when `ccl`).
    void present(const std::vector<std::pair<int, std::string>>& units, bool ccl = true);
    // Boots the host: `os` "nt4" or "nt5", the run state follows.
    void boot(const std::string& os, int boot_disks = 1);
    platform::SimHostDevices devices();
    std::string log() const;
    std::string mnt() const;
    void write_mnt(const std::string& content) const;
    std::string slot_text(int index) const;  // "port dnum job stat lun cap lett cont"

    static constexpr const char* wwid = "10000000c920a7db";
    TempDir dir;
    std::string san, bin;
    CountingClock clock;
};

}  // namespace zov::test
