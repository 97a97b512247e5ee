#include "console/form_actions.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "console/console_text.h"
#include "console/console_users.h"
#include "console/network_tree.h"
#include "console/page_data.h"
#include "console/selection_validation.h"
#include "console/storage_picture.h"
#include "console/web_request.h"
#include "core/log.h"
#include "core/run_state.h"
#include "history/run_history.h"
#include "jobs/job_catalog.h"
#include "jobs/job_definition.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "jobs/step_groups.h"
#include "nodelink/link_state.h"
#include "scripts/command_executor.h"
#include "scripts/monitor_text.h"
#include "scripts/script_state.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// A text from a form, kept on one line for the log.
std::string loggable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f) c = '?';
    }
    return text;
}

void trace(const char* format, const std::string& text) {
    if (trace_enabled) std::printf(format, text.c_str());
}

void replace(std::string& text, const std::string& find, const std::string& by) {
    replace_all(text, find, by, find.size());
}

void remove_chars(std::string& text, const std::string& characters) {
    for (char c : characters) replace(text, std::string(1, c), "");
}

struct Context {
    CliParser& parser;
    ClientSocket& link;
    AgentSession& session;
    const ConsoleCaller& caller;
    std::string notice;  // what the page that asked shows
};

// The Save that passed its checks and waits for its confirmation: the job
// as it was checked, so that the confirmation writes what its page showed
// whatever the console loaded meanwhile. Main thread only.
struct PendingSave {
    std::string name;
    JobDefinition job;
    std::string method;
};
std::optional<PendingSave> pending_save;

std::string red(const std::string& text) { return " <font color='#FF0000' face='Arial'>" + text + "</font>"; }

// Every change a console user asks for is logged with who asked and from where.
void audit(const Context& c, const std::string& what) {
    write_log(log_path, "console: " + what + " by " + c.caller.user + " (" + role_name(c.caller.role) + ") from " +
                            c.caller.peer);
}

// Whether the caller's role may do `what` (a verb phrase, "save jobs");
// a refusal is logged and shown on the page.
bool allowed(Context& c, ConsoleRole needed, const std::string& what, const std::string& job) {
    if (c.caller.role >= needed) return true;
    audit(c, "refused (needs " + role_name(needed) + "): " + what + " " + loggable(job));
    std::string shown = what;
    to_upper(shown);
    c.notice = red(std::string(c.caller.role == role_viewer ? "- A " : "- AN ") + role_name(c.caller.role) +
                   " MAY NOT " + shown + " (" + role_name(needed) + " ONLY)");
    return false;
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

// A finished run's result stays on the monitor, under its own job's name;
// a job that is not running is idle again.
void clear_run_result() { script_state = 0; }

bool readable(const std::string& path, int attempts, const char* retry_trace) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (std::ifstream(path)) return true;
        if (retry_trace != nullptr) trace(retry_trace, path);
        if (attempt + 1 < attempts) sleep_seconds(1);
    }
    return false;
}

bool exists(const std::string& job, const std::string& suffix) {
    std::string spelled;
    find_job_file(job, suffix, spelled);
    std::error_code ignored;
    return std::filesystem::is_regular_file(job_path(spelled, suffix), ignored);
}

// Why `job` may not be deleted now, "" when it may: an undo job gives back
// what its job made (the replicas, mounts and access), and a job that has
// run keeps its undo until that has run, or the replicas stay with nothing
// to take them away.
std::string delete_refusal(const std::string& job) {
    std::string lower = job;
    to_lower(lower);
    if (lower.rfind("undo_", 0) == 0) {
        return "- " + job + " IS AN UNDO JOB: RUN IT TO GIVE BACK WHAT ITS JOB MADE; IT GOES WHEN IT HAS RUN";
    }
    if (exists("undo_" + job, ".zov") || exists(job, ".zox")) {
        return "- " + job + " HAS RUN: RUN ITS UNDO JOB undo_" + job + " FIRST";
    }
    return "";
}

void refresh_units_now() {
    in_refresh = true;
    refresh_subsystem_units("now");
    publish_storage_picture();
    in_refresh = false;
}

void refresh_catalog_and_tree() {
    refresh_job_catalog();
    build_network_tree();
}

// The job form's fields of a Save into the current job.
void take_job_fields(const JobFormFields& f) {
    std::lock_guard<std::mutex> lock(job_mutex);
    JobDefinition& job = current_job;
    job.owner = f.owner;
    job.drive_letters = f.drive_letters;
    job.clone_unit_selected = f.clone_unit_selected;
    job.mount_selected = f.mount_selected;
    job.bu_app_name = f.bu_app_name;
    job.backup_return = f.backup_return;
    job.source_selected = f.source_selected;
    job.pre_selected = f.pre_selected;
    job.pre_file_return = f.pre_file_return;
    job.post_selected = f.post_selected;
    job.post_file_return = f.post_file_return;
    to_lower(job.source_selected);
}

// The application server runs the job's commands before and after the
// split (as root): it must be a node the console knows.
std::string check_application_server(const JobDefinition& job) {
    const std::string& server = job.source_selected;
    if (server.empty() || server == "none") return "";
    if (server == host_name || server == server_name || is_correspondent(server)) return "";
    std::lock_guard<std::mutex> lock(console_lists_mutex);
    for (const std::string& entry : san_connections) {
        if (!entry.empty() && word_of(entry, 8) == server) return "";
    }
    return "- APPLICATION SERVER " + server + " IS NOT A NODE OF THIS CONSOLE";
}

// The checks a Save's entries pass, again at its confirmation.
std::string check_entries(const JobDefinition& job, const std::string& name) {
    std::string err;
    if (job.source_selected == "none" && (job.pre_selected != "None" || job.post_selected != "None")) {
        err = "- NO APP. SERVER SELECTED FOR PRE/POST";
    }
    if (err.empty()) err = check_application_server(job);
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
    // Another spelling of the name is the same job to a request that comes lower-cased.
    if (err.empty() && (readable(job_path(catalog_name, ".zov"), 2, nullptr) ||
                        readable(job_path("undo_" + catalog_name, ".zov"), 2, nullptr) ||
                        job_file_in_any_case(catalog_name, ".zov") ||
                        job_file_in_any_case("undo_" + catalog_name, ".zov"))) {
        err = "- JOB NAME ALREADY IN USE";
    }
    return err;
}

// Save, first step: the entries normalised and checked; refused entries
// come back in red beside the name.
void save(std::string name, const ConsoleRequest& r, std::string& err, Context& c) {
    trace("SAVE:%s:\n", name);
    pending_save.reset();
    if (!allowed(c, role_admin, "save jobs", name)) return;
    if (r.has_job_fields) take_job_fields(r.job_fields);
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
    err = check_entries(job, name);
    validate_selection(err, r.form_method, c.parser, c.session, c.link);
    std::string shown = name;
    if (!err.empty()) shown += red(err);
    set_sel_job_name(shown);
    trace("job_name:%s:\n", shown);
    update_create_info();
    if (err.empty()) pending_save = PendingSave{name, current_job_copy(), r.form_method};
}

void execute_first_step(const std::string& job, Context& c) {
    trace("EXECUTE:%s:\n", job);
    pending_save.reset();
    if (!allowed(c, role_operator, "execute jobs", job)) return;
    set_sel_job_name(job);
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.unit_count = 0;
    }
    // The interpreter reports a missing script when the job runs; a job
    // that has run says so at once.
    if (read_job_file(job).empty() && !readable(job_path(job, ".zov"), 3, "file open retry :%s:\n") &&
        exists(job, ".zox")) {
        c.notice = red("- " + job + " HAS RUN: RUN ITS UNDO JOB undo_" + job + " FIRST");
    }
    clear_run_result();
}

void delete_first_step(const std::string& job, Context& c) {
    pending_save.reset();
    if (!allowed(c, role_admin, "delete jobs", job)) return;
    set_sel_job_name(job);
    trace("DELETE :%s:\n", job);
    read_job_file(job);
    clear_run_result();
    if (const std::string refused = delete_refusal(job); !refused.empty()) c.notice = red(refused);
}

// A confirmation page names the job it showed. When the console has moved
// on to another job since (another operator's request), the confirmation
// would act on a job nobody confirmed: it is refused, and the page says so.
// A post that names no job (a tool's) is taken as it stands.
bool confirms_current_job(const std::string& shown, const std::string& current, const std::string& what,
                          Context& c) {
    if (shown.empty() || shown == current) return true;
    const std::string now = current.substr(0, current.find(" <font"));
    write_log(log_path, "console: " + what + " of " + loggable(shown) + " refused: the console works on " +
                            loggable(now) + " now");
    c.notice = red("- NOT DONE: THE CONSOLE HAS MOVED ON TO " + (now.empty() ? std::string("ANOTHER PAGE") : now) +
                   " SINCE YOUR PAGE SHOWED " + shown + "; OPEN IT AGAIN");
    return false;
}

void delete_confirmation(const std::string& field, const std::string& shown, Context& c) {
    if (trace_enabled) {
        const std::size_t at = field.find("Delete+Job");
        std::printf("DELETE CONFIRM %d:%s:\n", at == std::string::npos ? -1 : static_cast<int>(at), field.c_str());
    }
    if (!contains(field, "Delete+Job")) return;
    const std::string job = get_sel_job_name();
    if (!allowed(c, role_admin, "delete jobs", job)) return;
    if (!confirms_current_job(shown, job, "delete", c)) return;
    // Only names that stay inside the jobs directory name files there.
    if (!valid_job_name(job)) return;
    if (const std::string refused = delete_refusal(job); !refused.empty()) {
        audit(c, "delete of " + job + " refused (" + refused + ")");
        c.notice = red(refused);
        return;
    }
    audit(c, "delete of " + job);
    std::error_code ignored;
    for (const char* suffix : {".zov", ".zoj", ".zox"}) std::filesystem::remove(job_path(job, suffix), ignored);
    for (const char* suffix : {".zov", ".zoj"}) std::filesystem::remove(job_path("undo_" + job, suffix), ignored);
    job_validity_list.clear();
    refresh_catalog_and_tree();
}

void save_confirmation(const std::string& field, const std::string& shown, Context& c) {
    trace("SAVE CONFIRM :%s:\n", field);
    if (!contains(field, "Save")) return;
    const std::string name = get_sel_job_name();
    if (!allowed(c, role_admin, "save jobs", name)) return;
    if (!confirms_current_job(shown, name, "save", c)) return;
    // Only a Save whose entries passed waits for a confirmation; a refused
    // one leaves its complaint in the name, and without one there is none.
    if (!pending_save || pending_save->name != name) {
        write_log(log_path, "console: save confirmation of " + loggable(shown.empty() ? name : shown) +
                                " refused: no Save of it waits");
        c.notice = red("- NOTHING TO SAVE: SAVE THE JOB AGAIN");
        return;
    }
    const PendingSave save = *pending_save;
    pending_save.reset();
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job = save.job;
    }
    // The storage may have changed since the Save: the selection is
    // checked, and planned, again as it was then.
    std::string err = check_entries(save.job, name);
    validate_selection(err, save.method, c.parser, c.session, c.link);
    if (err.empty()) create_script(name, err);
    // A job that cannot be written whole is refused on the page, not kept half.
    if (!err.empty()) {
        if (err[0] != '-') err = "- " + err;
        audit(c, "save of " + save.job.stor_selected + "_" + name + " refused (" + err + ")");
        set_sel_job_name(name + red(err));
        c.notice = red(err);
        build_network_tree();
        return;
    }
    audit(c, "save of " + stor_selected() + "_" + name);
    job_validity_list = "val" + stor_selected() + "_" + name + " ";
    refresh_catalog_and_tree();
}

// Answers the request at once (its page is the monitor) and returns true,
// unless the job is not the one confirmed or may not be run by the caller.
bool execute_confirmation(const std::string& field, const std::string& shown, Context& c) {
    trace("EXECUTE CONFIRM :%s:\n", field);
    // Cancel: nothing happens, and the last run's result stays.
    if (!contains(field, "Execute")) return false;
    const std::string job = get_sel_job_name();
    if (!allowed(c, role_operator, "execute jobs", job)) return false;
    if (!confirms_current_job(shown, job, "execute", c)) return false;
    if (job.empty() || contains(job, "<font")) {
        c.notice = red("- NO JOB TO EXECUTE: OPEN IT FROM THE JOB LIST AGAIN");
        return false;
    }
    unit_list.clear();
    update_unit_list(subsys_units, unit_list);
    pending_save.reset();
    const JobDefinition definition = current_job_copy();
    audit(c, "execute of " + job);
    record_console_run(job, definition.source_selected, definition.mount_selected, c.caller.user);
    // The answer's page is the monitor, drawn as soon as the request is let go: it must not show
    // the last run's rows under this job's name.
    const bool runs_now = script_state == 0;
    if (runs_now) show_run_requested();
    web_action_pending.store(false, std::memory_order_release);
    if (runs_now) {
        job_validity_list.clear();
        int reply_kind = 0, timeout = 0;
        std::string answer;
        set_next_run_starter("console user " + c.caller.user);
        execute_command(c.link, c.parser, c.session, host_name + " " + host_name + " script " + job, reply_kind,
                        timeout, answer);
        set_next_run_starter("console");
        // The run rebuilt the job list at its end: the tree shows it too.
        build_network_tree();
    }
    return true;
}

void detail(const std::string& job) {
    pending_save.reset();
    set_sel_job_name(job);
    trace("DETAIL :%s:\n", job);
    read_job_file(job);
    clear_run_result();
}

void validate(const std::string& job, Context& c) {
    pending_save.reset();
    if (!allowed(c, role_operator, "validate jobs", job)) return;
    set_sel_job_name(job);
    trace("VALIDATE :%s:\n", job);
    unit_list.clear();
    refresh_units_now();
    update_create_info();
    std::string err = read_job_file(job);
    const std::string method = current_job_copy().clone_snap_peer;
    if (err.empty() && job.rfind("undo_", 0) != 0) {
        audit(c, "validate of " + job);
        err = check_application_server(current_job_copy());
        validate_selection(err, method, c.parser, c.session, c.link);
        const std::string prefix = stor_selected() + "_";
        std::string plain = job;
        if (plain.rfind(prefix, 0) == 0) plain.erase(0, prefix.size());
        if (err.empty()) create_script(plain, err);
        // Whole tokens: a job whose name ends another one's keeps its own.
        set_job_validity(err.empty() ? prefix + plain : job, err.empty());
        refresh_catalog_and_tree();
        if (!err.empty()) c.notice = red("- " + job + " IS NOT VALID: " + err);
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
        publish_storage_picture();
    } else if (what == "stor") {
        trace("%s", "stor refresh\n");
        refresh_storage("now");
    } else if (what == "job") {
        trace("%s", "jobs refresh\n");
        refresh_catalog_and_tree();
    }
    in_refresh = false;
}

void open_form() {
    pending_save.reset();
    refresh_job_catalog();
    refresh_units_now();
    update_create_info();
}

// Hands the action's notice to the request that asked.
void finish(const ConsoleRequest& r, const std::string& notice) {
    std::lock_guard<std::mutex> lock(request_mutex);
    finished_sequence = r.sequence;
    finished_notice = notice;
    web_request = ConsoleRequest{};
}

}  // namespace

void run_form_action(CliParser& parser, ClientSocket& link, AgentSession& session) {
    ConsoleRequest r;
    if (web_action_pending.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(request_mutex);
        r = web_request;
    }
    Context c{parser, link, session, r.caller, ""};
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        to_lower(current_job.source_selected);
    }
    std::string err;
    bool released = false;
    if (r.kind == form_action) {
        if (!r.form_job_name.empty()) save(r.form_job_name, r, err, c);
        if (!r.button_execute.empty()) execute_first_step(r.button_execute, c);
        if (!r.button_delete.empty()) delete_first_step(r.button_delete, c);
        const std::string& shown = r.form_confirm_job;
        if (!r.form_delete_confirm.empty()) delete_confirmation(r.form_delete_confirm, shown, c);
        if (!r.form_save_confirm.empty()) save_confirmation(r.form_save_confirm, shown, c);
        if (!r.form_execute_confirm.empty()) released = execute_confirmation(r.form_execute_confirm, shown, c);
        if (!r.button_detail.empty()) detail(r.button_detail);
        if (!r.button_validate.empty()) validate(r.button_validate, c);
    }
    if (r.kind == manual_refresh && !r.form_refresh.empty()) manual_refresh_action(r.form_refresh);
    if (r.kind == open_job_form && script_state != 1) open_form();
    // A request handed over while the job ran (after its end, or the
    // Cancel) is the next one's: its fields stay and it stays pending.
    if (released) return;
    finish(r, c.notice);
    web_action_pending.store(false, std::memory_order_release);
}

}  // namespace zov
