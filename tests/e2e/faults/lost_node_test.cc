// A program of the job's road goes down: the storage agent during the
// copy, the mount host during its mount, the server stopped during the
// mount or killed between the job and its undo. Each comes back before the undo, which must give everything
// back as it was.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "fault_case.h"

namespace zov::faults {
namespace {

// The agent dies while the job waits for the new member's copy, and is
// started again before the undo; the server's own session logs in anew.
FaultSteps agent_killed_during_the_copy() {
    FaultSteps steps;
    steps.before_job = [](FaultStand& stand, const JobSpec&) { stand.cli("sim rate 0"); };
    steps.while_job_runs = [](FaultStand& stand) {
        EXPECT_TRUE(stand.srv->wait_for("executing: script srv waitnormal")) << stand.logs();
        stand.san->kill();
    };
    steps.before_undo = [](FaultStand& stand) {
        ASSERT_TRUE(stand.restart_san()) << stand.san->output();
        stand.cli("sim rate 100000");
    };
    steps.stops_job = true;
    return steps;
}

// The mount host dies in the middle of its mount (its rescan held, so that
// it is still mounting), and is started again once the job has ended.
FaultSteps mount_host_killed_during_its_mount() {
    FaultSteps steps;
    steps.before_job = [](FaultStand& stand, const JobSpec&) { stand.hold_rescans(); };
    steps.while_job_runs = [](FaultStand& stand) {
        EXPECT_TRUE(test::eventually([&] { return stand.rescan_held(); })) << stand.logs();
        stand.mh->kill();
        stand.release_rescans();
    };
    steps.before_undo = [](FaultStand& stand) { ASSERT_TRUE(stand.restart_client(*stand.mh)) << stand.logs(); };
    steps.stops_job = true;
    return steps;
}

// The service is stopped while the mount host mounts (its rescan held):
// the job ends there, "service stopping", the service exits, and the undo
// offered after the restart gives everything back.
FaultSteps server_stopped_during_the_mount() {
    FaultSteps steps;
    steps.before_job = [](FaultStand& stand, const JobSpec&) { stand.hold_rescans(); };
    steps.while_job_runs = [](FaultStand& stand) {
        EXPECT_TRUE(test::eventually([&] { return stand.rescan_held(); })) << stand.logs();
        EXPECT_EQ(stand.srv->stop(), 0) << stand.logs();
        stand.release_rescans();
    };
    steps.before_undo = [](FaultStand& stand) { ASSERT_TRUE(stand.restart_server()) << stand.logs(); };
    steps.stops_job = true;
    return steps;
}

// The job ends complete; the server is killed as in a crash and started
// again, and its clients find it again before the undo runs.
FaultSteps server_killed_between_the_job_and_its_undo() {
    FaultSteps steps;
    steps.before_undo = [](FaultStand& stand) {
        stand.srv->kill();
        ASSERT_TRUE(stand.restart_server()) << stand.logs();
    };
    steps.completes = true;
    return steps;
}

struct LostNode {
    std::string name;
    std::string units;
    std::function<FaultSteps()> steps;
};

void PrintTo(const LostNode& c, std::ostream* out) { *out << c.name; }

const LostNode lost_nodes[] = {
    {"agent_during_waitnormal", "D1", agent_killed_during_the_copy},
    {"mount_host_during_mount", "D1", mount_host_killed_during_its_mount},
    {"server_stopped_during_mount", "D1", server_stopped_during_the_mount},
    {"server_before_the_undo", "D2", server_killed_between_the_job_and_its_undo},
};

class LostNodeInAClone : public ::testing::TestWithParam<LostNode> {};

TEST_P(LostNodeInAClone, TheUndoGivesEverythingBackOnceItIsBack) {
    const LostNode& c = GetParam();
    run_fault_case({c.name, c.units, "clone", "E:", true}, c.steps());
}

INSTANTIATE_TEST_SUITE_P(EachNode, LostNodeInAClone, ::testing::ValuesIn(lost_nodes),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zov::faults
