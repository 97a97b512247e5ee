// The replacement policies that jobs saved before switching a mirrorset's
// policy off for a new member, in program_dir + "zov.pol": one line
// "CONTAINER POLICY JOB" each. A job's lines are its own: another job's
// runs neither erase nor restore them, so the undo of a job that failed
// with a policy switched off can still put it back however many jobs ran
// since. Lines without a job (written before jobs were named here) belong
// to every job. Main thread.
#pragma once

#include <string>
#include <vector>

namespace zov {

struct SavedPolicy {
    std::string container;
    std::string policy;  // "best_fit", "best_perf" or "nopolicy"
};

// program_dir + "zov.pol".
std::string policy_file_path();

// Adds the policy of `container` for `job`. "" or why it could not be written.
std::string save_policy(const std::string& container, const std::string& policy, const std::string& job);

// The policies saved for `job` ("" = every line), in the order saved.
std::vector<SavedPolicy> saved_policies(const std::string& job);

// Removes the lines of `job` ("" = the whole file).
void forget_policies(const std::string& job);

}  // namespace zov
