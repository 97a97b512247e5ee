#include "console/page_data.h"

#include <cstdio>

#include "console/console_text.h"
#include "console/network_tree.h"
#include "console/storage_picture.h"
#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "scripts/command_and_response.h"
#include "scripts/command_executor.h"
#include "storage/eligibility.h"
#include "text/text_utils.h"

namespace zov {

std::string view_subsys;
std::string storv_subsys1;
std::string sanv_subsys1;
std::string select_clone_units;
ConsoleRun last_console_run;

namespace console_context {
ClientSocket* link = nullptr;
CliParser* parser = nullptr;
AgentSession* session = nullptr;
}  // namespace console_context

namespace {

const char* type_word(int type) {
    switch (type) {
        case 1: return "JBOD";
        case 2: return "RAID-1";
        case 3: return "RAID-0";
        case 4: return "RAID-0+1";
        case 5: return "RAID-3/5";
        case 6: return "CONCATSET";
        default: return "";
    }
}

bool attached() {
    return console_context::link != nullptr && console_context::parser != nullptr &&
           console_context::session != nullptr;
}

// Asks the storage host for its plan; the answer is kept by the inventory
// exchange's handlers.
void ask_storage_host(const std::string& mode) {
    const std::string host = word_of(storage_host_entry, 1);
    if (!is_correspondent(host) || !attached()) return;
    const std::string command = host_name + " " + host + " getcloneable " + mode;
    if (host != host_name) {
        int limit = 200;
        std::string result, detail;
        command_and_response(command, "cloneable", host, limit, result, detail, *console_context::parser,
                             *console_context::link, *console_context::session);
    } else {
        int reply_kind = 0, timeout = 0;
        std::string answer;
        execute_command(*console_context::link, *console_context::parser, *console_context::session, command,
                        reply_kind, timeout, answer);
        std::lock_guard<std::mutex> lock(page_data_mutex);
        cspp = firmware_support;
    }
    update_unit_list(subsys_units, unit_list);
    write_log(log_path, "refr. sub. existing units: " + unit_list);
}

}  // namespace

void record_console_run(const std::string& job, const std::string& source, const std::string& destination,
                        const std::string& started_by) {
    std::lock_guard<std::mutex> lock(page_data_mutex);
    last_console_run = ConsoleRun{job, source, destination, started_by};
}

ConsoleRun console_run() {
    std::lock_guard<std::mutex> lock(page_data_mutex);
    return last_console_run;
}

void attach_console(ClientSocket& link, CliParser& parser, AgentSession& session) {
    console_context::link = &link;
    console_context::parser = &parser;
    console_context::session = &session;
}

void detach_console() {
    console_context::link = nullptr;
    console_context::parser = nullptr;
    console_context::session = nullptr;
}

std::string storage_view_lines(int n, int row, const std::string& support, bool& replicable) {
    const UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
    const std::string index = std::to_string(n);
    std::string name = plan.unit_name;
    to_upper(name);
    char size[64];
    std::snprintf(size, sizeof size, "%.2f", static_cast<double>(plan.size) / 2097152.0);
    std::string members = plan.members;
    replace_all(members, " ", ",", 1);
    to_lower(members);
    if (plan.container_type == concat) members = "d" + members;
    const bool pprc = unit_states[static_cast<std::size_t>(row)].drm_target != 0;
    std::string text = "subsys1_unit_members[" + index + "] = '" + name + "_" + (pprc ? "PPRC " : "") +
                       type_word(plan.container_type) + " - " + size + "GB - " + word_of(plan.member_text, 1) +
                       "_" + members + "'\n";

    std::string access = plan.access;
    trim_trailing_blanks(access);
    std::string entries;
    for (char c : " " + access) entries += c == ' ' ? std::string(" <br>to:") : std::string(1, c);
    access = entries;
    text += "subsys1_state_access[" + index + "] = 'online" + access + " '\n";

    const ReplicationTexts texts = replication_texts(plan.reason_tags, plan.container_type, support);
    text += "subsys1_clone_snap_peer[" + index + "] = '" + texts.clone + "_" + texts.snapshot + "_" + texts.peer +
            "'\n";
    replicable = texts.clone == "yes" || texts.snapshot == "yes" || texts.peer == "yes";
    return text;
}

void refresh_subsystem_units(const std::string& mode) {
    if (mode == "now") {
        subsys_units.clear();
        std::lock_guard<std::mutex> lock(page_data_mutex);
        cloneable_units.clear();
    }
    if (!storage_host_entry.empty()) ask_storage_host(mode);

    std::lock_guard<std::mutex> lock(page_data_mutex);
    if (mode == "any" || mode == "now") {
        std::string view;
        int n = 0;
        for (int row = 0; row < max_units; ++row) {
            const UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
            if (plan.unit_name.empty()) continue;
            bool replicable = false;
            view += storage_view_lines(n, row, cspp, replicable);
            const std::string entry = plan.unit_name + plan.reason_tags + " ";
            if (replicable && (" " + cloneable_units).find(" " + entry) == std::string::npos) {
                cloneable_units += entry;
            }
            n += 1;
        }
        replace_all(view, "!u!", ".", 3);
        replace_all(view, "!a!", ".", 3);
        // A line of its own, not an array entry: the page shows it as a note.
        if (!tables_full.empty()) view += "Not all of the array is shown: " + tables_full + "\n";
        // Access is shown by the nodes that own the connections, whichever
        // refresh rebuilt the view.
        replace_connection_names(view);
        storv_subsys1 = view;
    }
    replace_all(cloneable_units, "(nopreferred)", "(clone-only)", 13);
}

void refresh_storage(const std::string& mode) {
    in_refresh = true;
    if (trace_enabled) std::printf("in refresh_storage\n");
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        view_subsys.clear();
    }
    refresh_subsystem_units(mode);
    std::string label = word_of(storage_host_entry, 4);
    replace_all(label, "&", " ", 1);
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        view_subsys = "subsys[0] = '" + label + "'\n";
    }
    refresh_san();
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        replace_connection_names(storv_subsys1);
    }
    build_network_tree();
    // The pages take the new texts only now, all of them at once.
    publish_storage_picture();
    in_refresh = false;
}

}  // namespace zov
