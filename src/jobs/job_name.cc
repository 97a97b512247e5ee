#include "jobs/job_name.h"

#include "core/run_state.h"

namespace zov {

namespace {

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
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

}  // namespace zov
