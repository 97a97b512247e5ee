#include "jobs/job_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/run_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string lower(std::string text) {
    to_lower(text);
    return text;
}

// Names of the regular files (as every job file is read) in the jobs
// directory that are `job` + `suffix` without regard to the case of `job`,
// in name order. The service writes every suffix in lower case itself.
std::vector<std::string> names_matching(const std::string& job, const std::string& suffix) {
    std::vector<std::string> found;
    const std::string wanted = lower(job);
    std::error_code error;
    std::filesystem::directory_iterator entries(program_dir + "jobs", error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string entry = entries->path().filename().string();
        if (entry.size() != job.size() + suffix.size() || entry.compare(job.size(), suffix.size(), suffix) != 0 ||
            lower(entry.substr(0, job.size())) != wanted) {
            continue;
        }
        std::error_code unreadable;
        if (entries->symlink_status(unreadable).type() == std::filesystem::file_type::regular) found.push_back(entry);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string check_job_name(const std::string& name) {
    bool refused = name.empty() || name.find_first_of("/\\") != std::string::npos ||
                   name.find("..") != std::string::npos;
    for (char c : name) refused = refused || is_control(c);
    if (!refused) return "";
    // The text goes to the log and the console: keep the name on one line.
    std::string shown = name;
    for (char& c : shown) {
        if (is_control(c)) c = '?';
    }
    return "invalid job name: " + shown;
}

bool valid_job_name(const std::string& name) { return check_job_name(name).empty(); }

std::string job_path(const std::string& job, const std::string& suffix) {
    return program_dir + "jobs/" + job + suffix;
}

std::string find_job_file(const std::string& job, const std::string& suffix, std::string& spelled) {
    spelled = job;
    // Whatever stands under the exact name is that job's file, even when it
    // is refused later: no other file is taken in its place.
    struct stat state = {};
    if (lstat(job_path(job, suffix).c_str(), &state) == 0) return "";
    const std::vector<std::string> found = names_matching(job, suffix);
    if (found.size() == 1) spelled = found.front().substr(0, job.size());
    if (found.size() <= 1) return "";
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "" : " ") + name;
    return "job name " + job + " matches several job files: " + names;
}

bool job_file_in_any_case(const std::string& job, const std::string& suffix) {
    return !names_matching(job, suffix).empty();
}

}  // namespace zov
