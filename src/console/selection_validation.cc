#include "console/selection_validation.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "console/console_text.h"
#include "console/page_data.h"
#include "core/run_state.h"
#include "jobs/job_definition.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "nodelink/link_state.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

bool mounts(const JobDefinition& job) { return !job.mount_selected.empty() && job.mount_selected != "None"; }

std::string upper(std::string text) {
    to_upper(text);
    return text;
}

// The selected unit words with each name spelled as the subsystem spells
// it ("d6(clone-only)" becomes "D6(clone-only)"): unit names are compared
// without regard to case, and the script is made from the array's names.
// `unknown` is the first name the subsystem has no unit of.
std::string array_spelling(const std::string& selected, std::string& unknown) {
    std::vector<std::string> names;
    for (std::string word : words_of(subsys_units)) {
        strip_reason_tags(word);
        names.push_back(word);
    }
    std::string spelled;
    for (const std::string& word : words_of(selected)) {
        std::string name = word;
        strip_reason_tags(name);
        const std::string tags = word.substr(std::min(name.size(), word.size()));
        std::string found;
        for (const std::string& known : names) {
            if (upper(known) == upper(name)) found = known;
        }
        if (found.empty() && unknown.empty()) unknown = name;
        spelled += (spelled.empty() ? "" : " ") + (found.empty() ? name : found) + tags;
    }
    return spelled;
}

// Step 4: the units' own refusals; sets on_this / on_other.
void check_units(const JobDefinition& job, std::string& error, bool& on_this, bool& on_other) {
    for (std::string word : words_of(job.clone_unit_selected)) {
        strip_reason_tags(word);
        for (const UnitPlan& plan : unit_plans) {
            if (plan.unit_name.empty() || upper(plan.unit_name) != upper(word)) continue;
            if (plan.reason_tags == "(raid-3/5)" && job.clone_snap_peer == "clone") {
                error = "- CANNOT CLONE A RAID-3/5 UNIT";
            }
            if (plan.reason_tags == "(nopreferred)" && job.clone_snap_peer == "snap") {
                error = "- SNAPSHOT REQUIRES PREFERRED-PATH SETTING";
            }
            (plan.online_this != 0 ? on_this : on_other) = true;
        }
    }
}

// The plan just made for the selected units says whether they can be
// replicated together; a unit left without the free disks it needs was
// saved and validated as valid and failed at its first controller line.
// The same verdict as the eligibility check of the selection gives.
std::string refused_by_plan(const std::string& units) {
    for (std::string unit : words_of(units)) {
        to_lower(unit);
        strip_reason_tags(unit);
        to_upper(unit);
        for (const UnitPlan& plan : unit_plans) {
            if (plan.unit_name.empty() || upper(plan.unit_name) != unit) continue;
            const std::string& tags = plan.reason_tags;
            if (tags.empty() || tags == "(nopreferred)" || tags == "(raid-3/5)" || tags == "(clone-only)" ||
                tags == "(pprctar)") {
                continue;
            }
            return "- CANNOT CLONE ALL SELECTED UNITS" + tags;
        }
    }
    return "";
}

// Step 6.1: the first SAN entry through which the mount host can see the
// replicas; "" when there is none.
std::string mount_on_entry(const JobDefinition& job, bool on_this, bool on_other) {
    const std::string pair_id = word_of(storage_host_entry, 3);
    std::lock_guard<std::mutex> lock(console_lists_mutex);
    for (const std::string& entry : san_connections) {
        if (entry.empty() || !contains(entry, pair_id) || !contains(entry, " " + job.mount_selected + " ")) continue;
        // A peer copy mounts like a clone: any connection of the host will do
        // (none was taken for it, and every peer job with a mount host was refused).
        if (job.clone_snap_peer == "clone" || job.clone_snap_peer == "peer") return entry;
        if (job.clone_snap_peer == "snap") {
            // A controller is asked for only when a selected unit is online
            // to it.
            const bool this_controller = contains(entry, " t ");
            if ((on_this && !this_controller) || (on_other && this_controller)) continue;
            return entry;
        }
    }
    return "";
}

int unit_number(std::string name) {
    to_lower(name);
    strip_reason_tags(name);
    replace_all(name, "d", "", 1);
    return std::atoi(name.c_str());
}

// Step 6: the mount host's connection, its unit numbers and drive letters.
void check_mount(JobDefinition& job, std::string& connection, std::string& error, bool on_this, bool on_other) {
    job.offset = 0;
    if (!mounts(job)) return;
    const std::string entry = mount_on_entry(job, on_this, on_other);
    if (!entry.empty()) {
        if (trace_enabled) std::printf("chose conn:%s:\n", entry.c_str());
        connection = word_of(entry, 3);
        job.offset = std::atoi(word_of(entry, 5).c_str());
        job.conn_cont = word_of(entry, 7);
        job.port_num = word_of(entry, 9);
        if (trace_enabled) {
            std::printf("mount-on conn. name, offset, port, cont:%s:%d:%s:%s\n", connection.c_str(),
                        job.offset, job.port_num.c_str(), job.conn_cont.c_str());
        }
    }
    if (connection == "none") {
        error = "- COULD NOT FIND USABLE MOUNT-ON CONNECTION";
        return;
    }
    const std::vector<std::string> units = words_of(job.clone_unit_selected);
    if (job.clone_snap_peer == "snap") {
        for (const std::string& unit : units) {
            const int n = unit_number(unit);
            if (job.offset < 100 && n >= 100) error = "- SNAPSHOT UNIT # MUST BE <100 FOR THIS CONNECTION";
            if (job.offset >= 100 && n < 100) error = "- SNAPSHOT UNIT # MUST BE >99 FOR THIS CONNECTION";
        }
        if (!error.empty()) return;
    }
    job.unit_count = static_cast<int>(units.size());
    std::string existing = unit_list;
    to_lower(existing);
    int used = ccl_required ? 1 : 0;
    for (int n = job.offset; n <= job.offset + max_lun; ++n) {
        if (contains(existing, "d" + std::to_string(n) + " ")) used += 1;
        if (trace_enabled) {
            std::printf("validate unit selection:%s:%s:%d:%d:%d\n", existing.c_str(), job.clone_unit_selected.c_str(),
                        n, used, job.unit_count);
        }
    }
    if (max_lun + 1 - used < job.unit_count) {
        error = "- (LUN > maxlun) CANNOT BE MOUNTED ON AN NT HOST";
        return;
    }
    std::string letters = job.drive_letters;
    replace_all(letters, "None", "", 4);
    if (static_cast<int>(words_of(letters).size()) != job.unit_count) {
        error = "- # OF SELECTED UNITS MUST MATCH # OF DRIVE LETTERS";
    }
    if (error.empty()) error = drive_letters_refused(job.drive_letters);
}

}  // namespace

void validate_selection(std::string& error, const std::string& form_method, CliParser&, AgentSession&,
                        ClientSocket&) {
    update_unit_list(subsys_units, unit_list);
    JobDefinition job = current_job_copy();
    job.clone_snap_peer = form_method;
    if (form_method.empty()) error = "- NO REPLICATION METHOD SELECTED";
    url_decode(job.clone_unit_selected);
    std::string unknown;
    job.clone_unit_selected = array_spelling(job.clone_unit_selected, unknown);
    std::string connection = "none";
    bool on_this = false, on_other = false;
    if (error.empty() && !unknown.empty()) error = "- NO SUCH UNIT: " + unknown;
    if (error.empty()) check_units(job, error, on_this, on_other);
    if (error.empty() && job.clone_snap_peer == "snap" && mounts(job) && on_this && on_other) {
        error = "- MOUNTING SNAP UNITS: ALL MUST BE ONLINE TO SAME CONTROLLER";
    }
    if (error.empty()) check_mount(job, connection, error, on_this, on_other);
    if (job.clone_unit_selected.empty() && error.empty()) error = "- NO CLONE UNIT SELECTED";
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.clone_snap_peer = job.clone_snap_peer;
        current_job.clone_unit_selected = job.clone_unit_selected;
        current_job.offset = job.offset;
        current_job.port_num = job.port_num;
        current_job.conn_cont = job.conn_cont;
        mount_connection = connection;
        current_job.unit_count = job.unit_count;
    }
    if (!error.empty()) return;
    plan_selected_units(job.clone_snap_peer, job.clone_unit_selected);
    // The plan rows the checks above read are those the last plan left,
    // which may be another selection's: the units' own refusals are read
    // again from the plan just made for these.
    bool planned_this = false, planned_other = false;
    check_units(job, error, planned_this, planned_other);
    if (error.empty()) error = refused_by_plan(job.clone_unit_selected);
    if (error.empty()) error = check_replica_numbers(job);
}

void plan_selected_units(const std::string& method, const std::string& units) {
    const std::string kept = subsys_units;
    in_refresh = true;
    refresh_subsystem_units("list " + method + " " + units);
    in_refresh = false;
    subsys_units = kept;
}

void update_create_info() {
    if (trace_enabled) std::printf("update_create_info:%s:\n", subsys_units.c_str());
    update_unit_list(subsys_units, unit_list);
    const std::string fw = word_of(storage_host_entry, 5);
    std::string units;
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        units = cloneable_units;
    }
    std::string choices;
    int i = 0;
    for (std::string word : words_of(units)) {
        if (fw == "clone") replace_all(word, "(clone-only)", "", 12);
        if (fw == "clone_snap") {
            replace_all(word, "(raid-3/5)", "(snapshot-only)", 10);
            replace_all(word, "(nopreferred)", "(clone-only)", 13);
        }
        choices += "select_clone_units[" + std::to_string(i++) + "]=' " + word + " '\n";
    }
    std::string pair_id = word_of(storage_host_entry, 3);
    if (pair_id == "none") pair_id.clear();
    std::string options;
    {
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        for (const std::string& entry : san_connections) {
            if (entry.empty() || pair_id.empty() || !contains(entry, pair_id)) continue;
            if (word_of(entry, 4) != "winnt") continue;
            const std::string host = word_of(entry, 8);
            if (host.empty() || contains(options, "<option>" + host + " ")) continue;
            options += "<option>" + host + " ";
        }
        mount_host_options = options;
    }
    std::lock_guard<std::mutex> lock(page_data_mutex);
    select_clone_units = choices;
}

}  // namespace zov
