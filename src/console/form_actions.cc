#include "console/form_actions.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "console/console_text.h"
#include "console/network_tree.h"
#include "console/page_data.h"
#include "console/selection_validation.h"
#include "console/web_request.h"
#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_catalog.h"
#include "jobs/job_definition.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "jobs/step_groups.h"
#include "scripts/command_executor.h"
#include "scripts/script_state.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

struct Context {
    CliParser& parser;
    ClientSocket& link;
    AgentSession& session;
};

void trace(const char* format, const std::string& text) {
    if (trace_enabled) std::printf(format, text.c_str());
}

void replace(std::string& text, const std::string& find, const std::string& by) {
    replace_all(text, find, by, find.size());
}

void remove_chars(std::string& text, const std::string& characters) {
    for (char c : characters) replace(text, std::string(1, c), "");
}

std::string stor_selected() {
    std::lock_guard<std::mutex> lock(job_mutex);
    return current_job.stor_selected;
}

void set_sel_job_name(const std::string& name) {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    sel_job_name = name;
}

std::string get_sel_job_name() {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    return sel_job_name;
}

// The monitor page shows no stale result after these actions.
void clear_run_result() {
    script_state = 0;
    std::lock_guard<std::mutex> lock(monitor_mutex);
    mon_fail_msg.clear();
}

bool readable(const std::string& path, int attempts, const char* retry_trace) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (std::ifstream(path)) return true;
        if (retry_trace != nullptr) trace(retry_trace, path);
        if (attempt + 1 < attempts) sleep_seconds(1);
    }
    return false;
}

void refresh_units_now() {
    in_refresh = true;
    refresh_subsystem_units("now");
    in_refresh = false;
}

// Save, first step: the entries normalised and checked; refused entries
// come back in red beside the name.
void save(std::string name, std::string& err, const std::string& method, Context& c) {
    trace("SAVE:%s:\n", name);
    JobDefinition job;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        JobDefinition& j = current_job;
        replace(name, "Specify+a+Job+Name+Here", "");
        replace(j.owner, "Job+Owner", "None");
        replace(j.drive_letters, "Drive+Letters+OR+Mount+Points", "None");
        for (std::string* command : {&j.bu_app_name, &j.pre_selected, &j.post_selected}) {
            replace(*command, "Path+and+File+Name", "None");
        }
        for (std::string* text : {&j.owner, &j.drive_letters, &j.bu_app_name, &j.pre_selected, &j.post_selected}) {
            url_decode(*text);
        }
        if (j.pre_selected.empty()) j.pre_selected = "None";
        if (j.post_selected.empty()) j.post_selected = "None";
        replace(name, "+", "_");
        replace(name, "%", "_");
        replace(j.drive_letters, ":", " ");
        replace(j.drive_letters, ",", " ");
        for (std::string* text : {&j.owner, &name, &j.drive_letters, &j.bu_app_name, &j.pre_selected, &j.post_selected}) {
            remove_chars(*text, "'");
        }
        remove_chars(j.owner, "/\\");
        remove_chars(name, "/\\");
        job = j;
    }
    set_sel_job_name(name);
    if (job.source_selected == "none" && (job.pre_selected != "None" || job.post_selected != "None")) {
        err = "- NO APP. SERVER SELECTED FOR PRE/POST";
    }
    if (err.empty() && is_quiesce_tool(job.pre_selected) && job.post_selected == "None") {
        // quiex holds the database frozen until a resume tells it to go on.
        err = "- SUSPEND WITHOUT RESUME: GIVE THE COMMAND THAT RESUMES THE APPLICATION AFTER THE SPLIT";
    }
    if (const std::string field = field_too_long(job); err.empty() && !field.empty()) {
        err = "- ENTRY TOO LONG TO STORE: " + field;
    }
    if (name.empty()) err = "- MISSING JOB NAME";
    const std::string catalog_name = job.stor_selected + "_" + name;
    if (err.empty() && !valid_job_name(catalog_name)) err = "- INVALID JOB NAME";
    if (err.empty() && (readable(job_path(catalog_name, ".zov"), 2, nullptr) ||
                        readable(job_path("undo_" + catalog_name, ".zov"), 2, nullptr))) {
        err = "- JOB NAME ALREADY IN USE";
    }
    validate_selection(err, method, c.parser, c.session, c.link);
    std::string shown = name;
    if (!err.empty()) shown += " <font color='#FF0000' face='Arial'>" + err + "</font>";
    set_sel_job_name(shown);
    trace("job_name:%s:\n", shown);
    update_create_info();
}

void execute_first_step(const std::string& job) {
    trace("EXECUTE:%s:\n", job);
    set_sel_job_name(job);
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.unit_count = 0;
    }
    // The outcome is not shown: the interpreter reports a missing script.
    if (read_job_file(job).empty()) readable(job_path(job, ".zov"), 3, "file open retry :%s:\n");
    clear_run_result();
}

void delete_first_step(const std::string& job) {
    set_sel_job_name(job);
    trace("DELETE :%s:\n", job);
    read_job_file(job);
    clear_run_result();
}

// A confirmation page names the job it showed. When the console has moved
// on to another job since (another operator's request), the confirmation
// would act on a job nobody confirmed: it is refused. A post that names no
// job (a tool's) is taken as it stands.
bool confirms_current_job(const std::string& shown, const std::string& current, const std::string& what) {
    if (shown.empty() || shown == current) return true;
    std::string logged = shown;  // decoded from the form: kept on one line
    for (char& c : logged) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    write_log(log_path, "console: " + what + " of " + logged + " refused: the console works on " + current + " now");
    return false;
}

void delete_confirmation(const std::string& field, const std::string& shown) {
    if (trace_enabled) {
        const std::size_t at = field.find("Delete+Job");
        std::printf("DELETE CONFIRM %d:%s:\n", at == std::string::npos ? -1 : static_cast<int>(at), field.c_str());
    }
    if (!contains(field, "Delete+Job")) return;
    const std::string job = get_sel_job_name();
    if (!confirms_current_job(shown, job, "delete")) return;
    // Only names that stay inside the jobs directory name files there.
    if (valid_job_name(job)) {
        std::error_code ignored;
        for (const char* suffix : {".zov", ".zoj", ".zox"}) std::filesystem::remove(job_path(job, suffix), ignored);
        for (const char* suffix : {".zov", ".zoj"}) std::filesystem::remove(job_path("undo_" + job, suffix), ignored);
    }
    job_validity_list.clear();
    refresh_job_catalog();
}

void save_confirmation(const std::string& field, const std::string& shown) {
    trace("SAVE CONFIRM :%s:\n", field);
    if (!contains(field, "Save")) return;
    const std::string name = get_sel_job_name();
    if (!confirms_current_job(shown, name, "save")) return;
    // A refused Save leaves its complaint in the name, and without a Save
    // there is no name: nothing to write.
    if (name.empty() || contains(name, "<font")) return;
    std::string err;
    create_script(name, err);
    // A job that cannot be written whole is refused on the page, not kept half.
    if (!err.empty()) {
        set_sel_job_name(name + " <font color='#FF0000' face='Arial'>- " + err + "</font>");
        return;
    }
    job_validity_list = "val" + stor_selected() + "_" + name + " ";
    refresh_job_catalog();
}

// Answers the request at once (its page is the monitor) and returns true,
// unless the job is not the one confirmed.
bool execute_confirmation(const std::string& field, const std::string& shown, Context& c) {
    trace("EXECUTE CONFIRM :%s:\n", field);
    if (contains(field, "Execute")) {
        if (!confirms_current_job(shown, get_sel_job_name(), "execute")) return false;
        unit_list.clear();
        update_unit_list(subsys_units, unit_list);
        web_action_pending.store(false, std::memory_order_release);
        if (script_state == 0) {
            job_validity_list.clear();
            int reply_kind = 0, timeout = 0;
            std::string answer;
            execute_command(c.link, c.parser, c.session, host_name + " " + host_name + " script " + get_sel_job_name(),
                            reply_kind, timeout, answer);
        }
        return true;
    }
    script_state = 0;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        mon_fail_msg.clear();
        sel_job_name.clear();
        monitor_unit_name_array.clear();
        monitor_drive_letter_array.clear();
        monitor_state_array.clear();
    }
    web_action_pending.store(false, std::memory_order_release);
    return true;
}

void detail(const std::string& job) {
    set_sel_job_name(job);
    trace("DETAIL :%s:\n", job);
    read_job_file(job);
    clear_run_result();
}

void validate(const std::string& job, Context& c) {
    set_sel_job_name(job);
    trace("VALIDATE :%s:\n", job);
    unit_list.clear();
    refresh_units_now();
    update_create_info();
    std::string err = read_job_file(job);
    const std::string method = current_job_copy().clone_snap_peer;
    if (err.empty() && job.rfind("undo_", 0) != 0) {
        validate_selection(err, method, c.parser, c.session, c.link);
        const std::string prefix = stor_selected() + "_";
        std::string plain = job;
        if (plain.rfind(prefix, 0) == 0) plain.erase(0, prefix.size());
        if (err.empty()) create_script(plain, err);
        // Whole tokens: a job whose name ends another one's keeps its own.
        set_job_validity(err.empty() ? prefix + plain : job, err.empty());
        refresh_job_catalog();
    }
    clear_run_result();
}

void manual_refresh_action(const std::string& what) {
    in_refresh = true;
    trace("MANUAL REFRESH:%s:\n", what);
    if (what == "san") {
        trace("%s", "san refresh\n");
        refresh_san();
        build_network_tree();
    } else if (what == "stor") {
        trace("%s", "stor refresh\n");
        refresh_storage("now");
    } else if (what == "job") {
        trace("%s", "jobs refresh\n");
        refresh_job_catalog();
        build_network_tree();
    }
    in_refresh = false;
}

void open_form() {
    refresh_job_catalog();
    refresh_units_now();
    update_create_info();
}

}  // namespace

void run_form_action(CliParser& parser, ClientSocket& link, AgentSession& session) {
    Context c{parser, link, session};
    ConsoleRequest r;
    if (web_action_pending.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(request_mutex);
        r = web_request;
    }
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        to_lower(current_job.source_selected);
    }
    std::string err;
    bool released = false;
    if (r.kind == form_action) {
        if (!r.form_job_name.empty()) save(r.form_job_name, err, r.form_method, c);
        if (!r.button_execute.empty()) execute_first_step(r.button_execute);
        if (!r.button_delete.empty()) delete_first_step(r.button_delete);
        const std::string& shown = r.form_confirm_job;
        if (!r.form_delete_confirm.empty()) delete_confirmation(r.form_delete_confirm, shown);
        if (!r.form_save_confirm.empty()) save_confirmation(r.form_save_confirm, shown);
        if (!r.form_execute_confirm.empty()) released = execute_confirmation(r.form_execute_confirm, shown, c);
        if (!r.button_detail.empty()) detail(r.button_detail);
        if (!r.button_validate.empty()) validate(r.button_validate, c);
    }
    if (r.kind == manual_refresh && !r.form_refresh.empty()) manual_refresh_action(r.form_refresh);
    if (r.kind == open_job_form && script_state != 1) open_form();
    // A request handed over while the job ran (after its end, or the
    // Cancel) is the next one's: its fields stay and it stays pending.
    if (released) return;
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        web_request = ConsoleRequest{};
    }
    web_action_pending.store(false, std::memory_order_release);
}

}  // namespace zov
