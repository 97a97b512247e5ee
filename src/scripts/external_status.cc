#include "scripts/external_status.h"

#include <cstdio>

#include "core/log.h"
#include "core/run_state.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

std::string external_job_stem() { return program_dir + "jobs/zov0"; }

void finish_external_job(std::string& result) {
    const std::string path = external_job_stem() + ".sta";
    if (trace_enabled) std::printf("finish_external_job %s :%s:\n", path.c_str(), result.c_str());
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 5 && file == nullptr; ++attempt) {
        if (attempt > 0) sleep_seconds(1);
        file = std::fopen(path.c_str(), "w");
    }
    if (file == nullptr) {
        result = "cannot create status file: " + path;
        write_log(log_path, result);
    } else if (result.empty()) {
        std::fputs("Job complete!\n", file);
    } else {
        result = "Job error: " + result;
        std::fprintf(file, "%s\n", result.c_str());
        write_log(log_path, result);
    }
    if (file != nullptr) std::fclose(file);
    if (!is_server) script_state = 0;
}

}  // namespace zov
