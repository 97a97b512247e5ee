#include "console/page_variables.h"

#include <openssl/rand.h>

#include <mutex>
#include <string>

#include "console/page_data.h"
#include "console/storage_picture.h"
#include "console/web_request.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "platform/shown_command.h"
#include "scripts/script_state.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

using platform::PageWrite;

// The nonce of the page this request thread serves.
thread_local std::string this_page_nonce;

int put(void* context, PageWrite write, const std::string& text) {
    write(context, text);
    return 1;
}

// A copy of `text` taken under `mutex`.
std::string locked(std::mutex& mutex, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
}

template <std::string JobDefinition::*field>
int job_field(void* context, PageWrite write) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        text = current_job.*field;
    }
    return put(context, write, text);
}

// A command of the job as the pages show it: a quiex password as "********".
template <std::string JobDefinition::*field>
int shown_command_field(void* context, PageWrite write) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        text = current_job.*field;
    }
    return put(context, write, platform::without_quiex_password(text));
}

template <std::string* text, std::mutex* mutex>
int guarded(void* context, PageWrite write) {
    return put(context, write, locked(*mutex, *text));
}

int empty(void* context, PageWrite write) { return put(context, write, ""); }

// A text of the storage picture: the last complete refresh's, or before the
// first one completed, the working text as it stands.
template <std::string StoragePicture::*field, std::string* working>
int pictured(void* context, PageWrite write) {
    if (const std::shared_ptr<const StoragePicture> picture = page_picture()) {
        return put(context, write, (*picture).*field);
    }
    return put(context, write, locked(page_data_mutex, *working));
}

// When the picture the page shows was taken ("" before the first).
int storage_taken(void* context, PageWrite write) { return put(context, write, storage_picture_time()); }

int select_clone_units_array(void* context, PageWrite write) {
    if (script_state == 1) {
        return put(context, write, " <font color=\"#FF0000\" face=\"Arial\">JOB CURRENTLY RUNNING</font>");
    }
    return put(context, write, locked(page_data_mutex, select_clone_units));
}

int monitor_refresh_meta(void* context, PageWrite write) {
    return put(context, write, "<meta http-equiv=\"refresh\" content=\"8; url=/zov/qf_mon.htm\">");
}

int in_refresh_text(void* context, PageWrite write) { return put(context, write, in_refresh ? "true" : "false"); }

// What the action this page's request asked for had to say (a refusal).
int action_notice(void* context, PageWrite write) { return put(context, write, request_notice()); }

// After a run the monitor names the job the console ran last, never merely
// the job the console looked at since (monitor_job_name names only a job
// that runs).
int last_run_job(void* context, PageWrite write) { return put(context, write, console_run().job); }

// The application server and mount host of that job (the current job is
// whichever the job list loaded last).
template <std::string ConsoleRun::*field, std::string JobDefinition::*running>
int monitored_field(void* context, PageWrite write) {
    const ConsoleRun run = console_run();
    const std::string job = locked(monitor_mutex, monitor_job_name);
    if (!job.empty() && job != run.job) return job_field<running>(context, write);
    return put(context, write, run.*field);
}

int started_by(void* context, PageWrite write) {
    const ConsoleRun run = console_run();
    const std::string job = locked(monitor_mutex, monitor_job_name);
    return put(context, write, job.empty() || job == run.job ? run.started_by : "");
}

// The nonce that lets the page's own inline scripts run (the answer's
// Content-Security-Policy names it).
int script_nonce(void* context, PageWrite write) { return put(context, write, this_page_nonce); }

const platform::PageVariable table[] = {
    {"view_subsys", pictured<&StoragePicture::view_subsys, &view_subsys>},
    {"sanv_subsys1", pictured<&StoragePicture::sanv_subsys1, &sanv_subsys1>},
    {"sanv_subsys2", empty},
    {"sanv_subsys3", empty},
    {"sanv_subsys4", empty},
    {"storv_subsys1", pictured<&StoragePicture::storv_subsys1, &storv_subsys1>},
    {"storv_subsys2", empty},
    {"storv_subsys3", empty},
    {"storv_subsys4", empty},
    {"jobv_created", guarded<&jobv_created, &job_catalog_mutex>},
    {"jobv_name", guarded<&jobv_name, &job_catalog_mutex>},
    {"jobv_owner", guarded<&jobv_owner, &job_catalog_mutex>},
    {"jobv_valid", guarded<&jobv_valid, &job_catalog_mutex>},
    {"jobv_summary", guarded<&jobv_summary, &job_catalog_mutex>},
    {"active_subsys", job_field<&JobDefinition::stor_selected>},
    {"cspp", pictured<&StoragePicture::cspp, &cspp>},
    {"select_clone_units_array", select_clone_units_array},
    {"mount_on", guarded<&mount_host_options, &console_lists_mutex>},
    {"sel_job_name", guarded<&sel_job_name, &monitor_mutex>},
    {"sel_unit_name", job_field<&JobDefinition::clone_unit_selected>},
    {"pre_sep_filename", job_field<&JobDefinition::pre_selected>},
    {"post_sep_filename", job_field<&JobDefinition::post_selected>},
    {"pre_sep_shown", shown_command_field<&JobDefinition::pre_selected>},
    {"post_sep_shown", shown_command_field<&JobDefinition::post_selected>},
    {"sel_mount_server_on_name", job_field<&JobDefinition::mount_selected>},
    {"sel_bu_app_name", job_field<&JobDefinition::bu_app_name>},
    {"monitor_refresh_meta", monitor_refresh_meta},
    {"monitor_source_server", monitored_field<&ConsoleRun::source, &JobDefinition::source_selected>},
    {"monitor_job_name", guarded<&monitor_job_name, &monitor_mutex>},
    {"monitor_destination_server", monitored_field<&ConsoleRun::destination, &JobDefinition::mount_selected>},
    {"monitor_unit_name_array", guarded<&monitor_unit_name_array, &monitor_mutex>},
    {"monitor_drive_letter_array", guarded<&monitor_drive_letter_array, &monitor_mutex>},
    {"monitor_state_array", guarded<&monitor_state_array, &monitor_mutex>},
    {"monitor_progress", guarded<&monitor_progress, &monitor_mutex>},
    {"mon_fail_msg", guarded<&mon_fail_msg, &monitor_mutex>},
    {"sel_server_name", guarded<&mount_host_options, &console_lists_mutex>},
    {"selected_server_name", job_field<&JobDefinition::source_selected>},
    {"drive_letter", job_field<&JobDefinition::drive_letters>},
    {"in_refresh", in_refresh_text},
    {"action_notice", action_notice},
    {"monitor_started_by", started_by},
    {"monitor_last_job", last_run_job},
    {"script_nonce", script_nonce},
    {"storage_taken", storage_taken},
    {nullptr, nullptr},
};

void collect(void* context, const std::string& text) { *static_cast<std::string*>(context) += text; }

}  // namespace

const platform::PageVariable* page_variable_table() { return table; }

std::string next_page_nonce() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        this_page_nonce.clear();
        return "";
    }
    this_page_nonce = hex_text(bytes, sizeof bytes);
    return this_page_nonce;
}

std::string page_variable_text(const std::string& name) {
    for (const platform::PageVariable* v = table; v->name != nullptr; ++v) {
        if (name != v->name) continue;
        std::string text;
        v->callback(&text, collect);
        return text;
    }
    return "";
}

}  // namespace zov
