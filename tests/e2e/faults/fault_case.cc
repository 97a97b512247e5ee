#include "fault_case.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace zov::faults {

namespace {

const std::string complete = "Job complete!\n";

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string word; in >> word;) found.push_back(word);
    return found;
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

std::string run_job(FaultStand& stand, const JobSpec& spec, const FaultSteps& steps) {
    if (!steps.while_job_runs) return stand.run("script " + spec.job());
    std::string status;
    std::thread job([&] { status = stand.run("script " + spec.job()); });
    steps.while_job_runs(stand);
    job.join();
    return status;
}

}  // namespace

void expect_replicated(const FaultStand& stand, const JobSpec& spec, const JobDefinition& job) {
    const std::vector<std::string> sources = words(spec.units), replicas = words(job.mount_units);
    ASSERT_EQ(replicas.size(), sources.size()) << job.mount_units;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string expected = stand.data(sources[i]);
        EXPECT_EQ(stand.data(replicas[i]), expected) << sources[i] << " -> " << replicas[i] << stand.logs();
        if (!spec.letter.empty()) {
            EXPECT_EQ(stand.letter_data(spec.letter.substr(0, 1)), expected) << spec.letter << stand.logs();
        }
    }
    if (!spec.letter.empty()) {
        EXPECT_NE(stand.mount_slots().find(" " + spec.job() + " zovmnt "), std::string::npos) << stand.mount_slots();
    }
    if (spec.quiex) {
        EXPECT_FALSE(stand.database->events("freeze", "Sales").empty()) << stand.logs();
        EXPECT_EQ(stand.unthawed(), 0) << stand.logs();
    }
}

void undo_job(FaultStand& stand, const JobSpec& spec) {
    const std::string undo_job = "undo_" + spec.job();
    const std::string status = stand.run("script " + undo_job);
    if (status == complete) return;
    EXPECT_TRUE(starts_with(status, "Job error: Script error: undo incomplete: ")) << status << stand.logs();
    EXPECT_TRUE(test::file_exists(stand.jobs(undo_job + ".zov"))) << "the undo is no longer offered: " << status;
    EXPECT_TRUE(test::file_exists(stand.jobs(spec.job() + ".zox")));
    EXPECT_EQ(stand.run("script " + undo_job), complete) << "first undo: " << status << stand.logs();
}

void expect_offered_again(const FaultStand& stand, const JobSpec& spec) {
    EXPECT_TRUE(test::file_exists(stand.jobs(spec.job() + ".zov")));
    EXPECT_FALSE(test::file_exists(stand.jobs(spec.job() + ".zox")));
    EXPECT_FALSE(test::file_exists(stand.jobs("undo_" + spec.job() + ".zov")));
}

void run_fault_case(const JobSpec& spec, const FaultSteps& steps) {
    FaultStand stand;
    const std::string trouble = stand.start();
    ASSERT_EQ(trouble, "");
    const Picture before = stand.picture();
    std::string error;
    const JobDefinition job = stand.save(spec, error);
    ASSERT_EQ(error, "");
    if (steps.before_job) steps.before_job(stand, spec);

    const std::string status = run_job(stand, spec, steps);
    EXPECT_EQ(stand.faults_pending(), "") << "the fault was never met\n" << stand.script(spec) << stand.logs();
    stand.cli("sim fault clear");
    if (status == complete) {
        EXPECT_FALSE(steps.stops_job) << "the job ended complete although its fault stopped it" << stand.logs();
        expect_replicated(stand, spec, job);
    } else {
        EXPECT_FALSE(steps.completes) << status << stand.logs();
        EXPECT_TRUE(starts_with(status, "Job error: ")) << status;
    }

    if (steps.before_undo) steps.before_undo(stand);
    undo_job(stand, spec);
    const Picture after = stand.picture();
    EXPECT_EQ(after.array, before.array) << "job: " << status << stand.logs();
    EXPECT_EQ(after.devices, before.devices) << "job: " << status;
    EXPECT_EQ(after.slots, before.slots) << "job: " << status << stand.mount_slots();
    EXPECT_EQ(stand.unthawed(), 0) << "the database is left frozen; job: " << status << stand.logs();
    expect_offered_again(stand, spec);
}

std::string fault_on(const std::vector<ControllerLine>& lines, std::size_t index, const std::string& kind) {
    const std::string prefix = "\"" + lines[index].command + "\"";
    const std::string after = " after=" + std::to_string(earlier_matches(lines, index));
    return kind == "lost" ? "sim fault lost " + prefix + after : "sim fault " + prefix + " " + kind + after;
}

FaultSteps fault_at_line(const std::function<std::size_t(const std::vector<ControllerLine>&)>& pick,
                         const std::string& kind) {
    FaultSteps steps;
    steps.before_job = [pick, kind](FaultStand& stand, const JobSpec& spec) {
        const std::vector<ControllerLine> lines = controller_lines(stand.script(spec));
        const std::size_t index = pick(lines);
        ASSERT_LT(index, lines.size()) << stand.script(spec);
        EXPECT_EQ(stand.cli(fault_on(lines, index, kind)), "") << lines[index].line;
    };
    return steps;
}

}  // namespace zov::faults
