// One fault case from start to end: a fresh stand, a job saved, its fault,
// the job, the undo (twice when the first one said what it left), and the
// comparison with the stand before the job. Reported through gtest.
#pragma once

#include <functional>
#include <string>

#include "fault_stand.h"

namespace zov::faults {

// What a case does to its stand beside the common steps; each may be left empty.
struct FaultSteps {
    // After the job was saved, right before it starts (a `sim fault`).
    std::function<void(FaultStand&, const JobSpec&)> before_job;
    // Beside the running job, from its start to its end (a node killed).
    std::function<void(FaultStand&)> while_job_runs;
    // After the job, before its undo (what the fault took is brought back).
    std::function<void(FaultStand&)> before_undo;
    // The fault must have stopped the job: it may not end complete.
    bool stops_job = false;
    // The job must end complete all the same (the fault came before or after it,
    // or the system got over it).
    bool completes = false;
};

// Runs `spec` on a new stand with `steps` and checks that everything comes
// back: the job ends complete only with every replica made, mounted and the
// database thawed; its undo gives the array, the mount host and its slots
// back as they were, or says what it left ("undo incomplete: ..."), stays
// offered and gives it all back when run again; no freeze is left without
// its thaw; the job is offered again.
void run_fault_case(const JobSpec& spec, const FaultSteps& steps);

// A job that ended complete made every replica with the data of its
// source, mounted it where the job said, and let the database go again.
void expect_replicated(const FaultStand& stand, const JobSpec& spec, const JobDefinition& job);

// Runs the job's undo; when it says what it left, checks that it is still
// offered and runs it again, which must end complete.
void undo_job(FaultStand& stand, const JobSpec& spec);

// After a clean undo only the job's own script is left: it is offered again.
void expect_offered_again(const FaultStand& stand, const JobSpec& spec);

// A `sim fault` directive for the first command of `line` that lets pass
// the earlier commands of the script it also matches: KIND is "lost", or a
// controller error code.
std::string fault_on(const std::vector<ControllerLine>& lines, std::size_t index, const std::string& kind);

// The steps of a case that injects `kind` ("lost" or an error code) at the
// controller line of the job's script that `pick` chooses.
FaultSteps fault_at_line(const std::function<std::size_t(const std::vector<ControllerLine>&)>& pick,
                         const std::string& kind);

}  // namespace zov::faults
