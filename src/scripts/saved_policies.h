// The settings that jobs saved before changing them, in program_dir +
// "zov.pol": the replacement policy of a mirrorset before it was switched
// off for a new member ("CONTAINER POLICY JOB"), and a unit's access or
// preferred path before a job changed it ("UNIT access=... JOB",
// "UNIT prefer=... JOB"). A job's lines are its own: another job's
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

// Saves `value` of the unit's setting `kind` ("access", "prefer") for `job`.
std::string save_setting(const std::string& unit, const std::string& kind, const std::string& value,
                         const std::string& job);

// The value saved last for the unit's setting `kind` and `job`; "" when none
// was saved.
std::string saved_setting(const std::string& unit, const std::string& kind, const std::string& job);

// Removes the lines of `job` ("" = the whole file).
void forget_policies(const std::string& job);

}  // namespace zov
