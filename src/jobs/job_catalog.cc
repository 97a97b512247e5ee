#include "jobs/job_catalog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/run_state.h"
#include "jobs/job_definition.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"

namespace zov {

namespace {

constexpr std::size_t tag_length = 3;

// Start of each token of `job` in job_validity_list whose tag is `tag` (any
// tag when empty). A token starts the list or follows a blank, so a job name
// that is the tail of another one is not found inside it.
std::vector<std::size_t> token_starts(const std::string& job, const std::string& tag) {
    std::vector<std::size_t> starts;
    const std::string& list = job_validity_list;
    const std::string body = job + " ";
    for (std::size_t at = 0; at < list.size();) {
        const std::string token_tag = list.substr(at, tag_length);
        if (token_tag.size() == tag_length && token_tag.find(' ') == std::string::npos &&
            (tag.empty() || token_tag == tag) &&
            list.compare(at + tag_length, body.size(), body) == 0) {
            starts.push_back(at);
        }
        const std::size_t blank = list.find(' ', at);
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return starts;
}

// Script names in the jobs directory, each without its ".zov", in name order.
std::vector<std::string> script_jobs() {
    std::vector<std::string> jobs;
    std::error_code error;
    std::filesystem::directory_iterator entries(program_dir + "jobs", error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".zov") != 0) continue;
        // Only a script of the directory's own: not a link to a file elsewhere.
        if (entries->symlink_status(error).type() != std::filesystem::file_type::regular) continue;
        // Only the suffix goes: "a.zov.zov" is the job "a.zov", whose script
        // this is, not the job "a".
        std::string job = name.substr(0, name.size() - 4);
        // A name no job action would accept cannot be run or deleted either.
        if (valid_job_name(job)) jobs.push_back(std::move(job));
    }
    std::sort(jobs.begin(), jobs.end());
    return jobs;
}

}  // namespace

std::string job_validity(const std::string& job) {
    if (!token_starts(job, "nva").empty()) return "not valid";
    if (!token_starts(job, "val").empty()) return "valid";
    return "unknown";
}

bool has_validity_token(const std::string& job) { return !token_starts(job, "").empty(); }

void remove_job_validity(const std::string& job) {
    const std::vector<std::size_t> starts = token_starts(job, "");
    const std::size_t length = tag_length + job.size() + 1;
    for (auto at = starts.rbegin(); at != starts.rend(); ++at) job_validity_list.erase(*at, length);
}

void set_job_validity(const std::string& job, bool valid) {
    remove_job_validity(job);
    job_validity_list += (valid ? "val" : "nva") + job + " ";
}

void refresh_job_catalog() {
    std::string created, name, owner, valid, summary;
    int k = 0;
    for (const std::string& job : script_jobs()) {
        const std::string error = read_job_file(job);
        if (error.empty() && !has_validity_token(job)) {
            job_validity_list += (job.rfind("undo_", 0) == 0 ? "val" : "unk") + job + " ";
        }
        const JobDefinition listed = current_job_copy();
        const std::string index = std::to_string(k++);
        created += "job_created[" + index + "] = '" + listed.creation_date + "'\n";
        name += "job_name[" + index + "] = '" + job + "'\n";
        owner += "job_owner[" + index + "] = '" + listed.owner + "'\n";
        valid += "job_valid[" + index + "] = '" + job_validity(job) + "'\n";
        summary += "job_summary[" + index + "] = '" + listed.clone_snap_peer + ":" +
                   listed.clone_unit_selected + "<br>On:" + listed.stor_selected +
                   "<br>MountOn:" + listed.mount_selected + "'\n";
    }
    std::lock_guard lock(job_catalog_mutex);
    jobv_created = std::move(created);
    jobv_name = std::move(name);
    jobv_owner = std::move(owner);
    jobv_valid = std::move(valid);
    jobv_summary = std::move(summary);
}

}  // namespace zov
