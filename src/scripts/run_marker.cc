#include "scripts/run_marker.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_name.h"
#include "platform/safe_file.h"

namespace zov {

namespace {

const std::string suffix = ".running";
const std::string running = "running";
constexpr std::size_t marker_read_limit = 1024;

std::string marker_path(const std::string& job) { return job_path(job, suffix); }

void write_marker(const std::string& job, const std::string& text) {
    const std::string error = platform::write_regular_file(marker_path(job), text + "\n", 0644);
    if (!error.empty()) write_log(log_path, "cannot mark the run of " + job + ": " + error);
}

// The jobs whose markers are in the jobs directory.
std::vector<std::string> marked_jobs() {
    std::vector<std::string> jobs;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(program_dir + "jobs", failed)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string job = name.substr(0, name.size() - suffix.size());
        if (valid_job_name(job)) jobs.push_back(job);
    }
    return jobs;
}

// What the marker of `job` says ended its run.
std::string cut_short_by(const std::string& job) {
    std::string content;
    platform::read_regular_file(marker_path(job), marker_read_limit, content);
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
    if (content.empty() || content == running) {
        return "an end of the service that no stop announced (killed, crashed, or the host went down)";
    }
    return content;
}

}  // namespace

void mark_run_started(const std::string& job) { write_marker(job, running); }

void mark_run_cut_short(const std::string& job, const std::string& reason) { write_marker(job, reason); }

void clear_run_mark(const std::string& job) { std::remove(marker_path(job).c_str()); }

void report_cut_short_runs() {
    for (const std::string& job : marked_jobs()) {
        const bool undo = job.rfind("undo_", 0) == 0;
        const std::string parked = undo ? job.substr(5) : job;
        if (std::filesystem::is_regular_file(job_path(parked, ".zox"))) {
            const std::string offered =
                undo ? "it is offered to be run again" : "its undo job undo_" + job + " is offered";
            write_log(log_path, "job " + job + " was cut short by " + cut_short_by(job) + "; " + offered);
        }
        clear_run_mark(job);
    }
}

}  // namespace zov
