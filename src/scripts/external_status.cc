#include "scripts/external_status.h"

#include <cstdio>

#include "core/log.h"
#include "core/run_state.h"
#include "platform/safe_file.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

std::string external_job_stem() { return program_dir + "jobs/zov0"; }

namespace {

// Other programs poll for the status file and read it once it is there, so
// it appears whole: written beside its name, then renamed over it. What
// stands under the name must be a regular file (or nothing).
std::string write_status_file(const std::string& path, const std::string& text) {
    std::string existing;
    const std::string found = platform::read_regular_file(path, 0, existing);
    if (!found.empty() && found != platform::file_missing) return found;
    const std::string fresh = path + ".new";
    if (std::string error = platform::write_regular_file(fresh, text, 0644); !error.empty()) return error;
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        std::remove(fresh.c_str());
        return "cannot rename " + fresh;
    }
    return "";
}

}  // namespace

void finish_external_job(std::string& result) {
    const std::string path = external_job_stem() + ".sta";
    if (trace_enabled) std::printf("finish_external_job %s :%s:\n", path.c_str(), result.c_str());
    if (!result.empty()) result = "Job error: " + result;
    const std::string text = result.empty() ? "Job complete!\n" : result + "\n";
    std::string error;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        // Never through a link planted under the name: the service runs as
        // root and would overwrite whatever it names.
        error = write_status_file(path, text);
        if (error.empty()) break;
        if (error == platform::file_is_link || error == platform::file_not_regular) {
            write_log(log_path, "refused status file " + path + ": " + error);
            break;
        }
    }
    if (!error.empty()) {
        result = "cannot create status file: " + path;
        write_log(log_path, result);
    } else if (!result.empty()) {
        write_log(log_path, result);
    }
    if (!is_server) script_state = 0;
}

}  // namespace zov
