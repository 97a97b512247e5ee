// A jobs directory of its own for each test, the job state reset, and a
// clock that counts the retry pauses instead of waiting them out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/run_state.h"
#include "jobs/job_state.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace zov::test {

class CountingClock : public platform::Clock {
public:
    void sleep_seconds(int seconds) override { slept += seconds; }
    int slept = 0;
};

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_clock(&clock);
        program_dir = dir.path() + "/bin/";
        std::filesystem::create_directories(program_dir + "jobs");
        log_path = dir / "test.log";
        trace_enabled = false;
        current_job = JobDefinition{};
        job_validity_list.clear();
    }
    void TearDown() override { platform::set_clock(nullptr); }

    std::string jobs(const std::string& file) const { return program_dir + "jobs/" + file; }

    TempDir dir;
    CountingClock clock;
};

}  // namespace zov::test
