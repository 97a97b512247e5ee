#include "console/web_request.h"

#include <cstdio>

#include "console/console_text.h"
#include "console/storage_picture.h"
#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "platform/shown_command.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

std::mutex request_mutex;
ConsoleRequest web_request;
std::uint64_t finished_sequence = 0;
std::string finished_notice;

namespace {

std::uint64_t last_sequence = 0;  // under request_mutex
thread_local std::string this_request_notice;

std::string red(const std::string& text) { return " <font color='#FF0000' face='Arial'>" + text + "</font>"; }

std::string running_job() {
    std::lock_guard<std::mutex> lock(monitor_mutex);
    return monitor_job_name;
}

// Form data as a trace shows it: decoded, a quiex password masked.
std::string shown_form_data(std::string data) {
    url_decode(data);
    return platform::without_quiex_password(data);
}

// Request threads queue here so that one form request is handed over at a
// time; the main loop never takes it.
std::mutex hand_off_mutex;

constexpr int action_wait_seconds = 300;
constexpr int refresh_wait_seconds = 200;

bool is_value_end(char c) { return c == '&' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The abort of a running job, or the note that a job runs.
void post_while_running(const std::string& data, const ConsoleCaller& caller) {
    const std::string job = running_job();
    if (form_value(data, "abort=") == "ABORT") {
        if (caller.role < role_operator) {
            write_log(log_path, "console: abort of " + job + " refused for " + caller.user + " (" +
                                    role_name(caller.role) + ") from " + caller.peer);
            this_request_notice = red("- A " + role_name(caller.role) + " MAY NOT ABORT A JOB");
            return;
        }
        if (run_end_on_show) {
            this_request_notice = red("- THE JOB HAS ENDED: NOTHING TO ABORT");
            return;
        }
        write_log(log_path, "console: abort of " + job + " by " + caller.user + " from " + caller.peer);
        abort_requested = true;
        int units = 0;
        {
            std::lock_guard<std::mutex> lock(job_mutex);
            units = current_job.unit_count;
        }
        std::lock_guard<std::mutex> lock(monitor_mutex);
        for (int i = 0; i < units; ++i) {
            char index[32];
            std::snprintf(index, sizeof index, "state[%d] = '", i);
            monitor_state_array += std::string(index) + "job failure_job aborting'\n";
        }
        return;
    }
    // Nothing else is done while a job runs; the page that asked says so.
    this_request_notice = " <font color=\"#FF0000\" face=\"Arial\">JOB CURRENTLY RUNNING</font>";
}

// A POST of the job form or a confirmation: the job fields go straight into
// the current job, the rest into the request fields.
void record_post(const std::string& data, ConsoleRequest& request) {
    request.form_job_name = form_value(data, "job_name=");
    if (!request.form_job_name.empty()) {
        request.has_job_fields = true;
        JobFormFields& job = request.job_fields;
        job.owner = form_value(data, "owner=");
        job.drive_letters = form_value(data, "dl=");
        job.clone_unit_selected = form_value(data, "clone_units=");
        job.mount_selected = form_value(data, "mount_on=");
        job.bu_app_name = form_value(data, "backup_launch=");
        job.backup_return = form_value(data, "backup_return=");
        job.source_selected = form_value(data, "sel_server_name=");
        job.pre_selected = form_value(data, "pre_file=");
        job.pre_file_return = form_value(data, "pre_file_return=");
        job.post_selected = form_value(data, "post_file=");
        job.post_file_return = form_value(data, "post_file_return=");
    }
    request.form_save_confirm = form_value(data, "save_conf=");
    // The Execute page's own hidden field marks its confirmation (the first
    // field's name, Execute or Cancel); "Execute Job" in any other field,
    // an owner's say, is plain text.
    if (std::string marker; form_field(data, "exec", marker) && marker == "Execute+Job") {
        request.form_execute_confirm = form_button(data, "exec=Execute+Job");
    }
    request.form_delete_confirm = form_value(data, "delete_conf=");
    request.form_method = form_value(data, "clone_snap_peer=");
    request.form_refresh = form_value(data, "refresh=");
    request.form_confirm_job = form_decoded(form_value(data, "confirm_job="));
}

void record_get(const std::string& data, ConsoleRequest& request) {
    if (form_value(data, "subsys1=") == "create") {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.stor_selected = "stor1";
        request.kind = open_job_form;
    }
    request.form_refresh = form_value(data, "refresh=");
    if (!request.form_refresh.empty()) request.kind = manual_refresh;
    // The button is the field's value: a job whose name holds another
    // button's word ("stor1_Validate_db") must not ask for that one too.
    request.button_detail = form_button(data, "=Detail");
    request.button_execute = form_button(data, "=Execute");
    request.button_validate = form_button(data, "=Validate");
    request.button_delete = form_button(data, "=Delete");
    for (const std::string* button :
         {&request.button_detail, &request.button_execute, &request.button_validate, &request.button_delete}) {
        if (!button->empty()) request.kind = form_action;
    }
}

// A page is answered from the last complete storage picture at once, also
// while a refresh builds the next one. Only before the first picture does
// it wait for the refresh that runs (once a second at most `counter` times,
// and at once when that refresh completes).
void wait_for_refresh() {
    std::uint64_t seen = storage_pictures_published();
    for (int counter = refresh_wait_seconds; in_refresh && counter > 0 && !stop_requested;) {
        if (storage_picture()) return;
        if (trace_enabled) std::printf("waiting for refresh...%d\n", counter);
        if (wait_for_storage_picture(seen, std::chrono::seconds(1))) return;
        seen = storage_pictures_published();
        counter -= 1;
        if (counter < 1) in_refresh = false;
    }
}

// Waits (once a second, at most `limit` polls) until the main loop has no
// console action pending. False when it still has one.
bool wait_until_idle(int limit, bool trace) {
    for (int counter = limit; web_action_pending.load(std::memory_order_acquire);) {
        if (counter <= 0 || stop_requested) return false;
        if (trace && trace_enabled) std::printf("ELM waiting...%d\n", counter);
        sleep_seconds(1);
        counter -= 1;
    }
    return true;
}

}  // namespace

std::string form_value(const std::string& data, const std::string& key) {
    std::string result;
    if (key.empty()) return result;
    bool first = true;
    for (std::size_t at = data.find(key); at != std::string::npos; at = data.find(key, at + 1)) {
        std::size_t start = at + key.size();
        std::size_t end = start;
        while (end < data.size() && !is_value_end(data[end])) ++end;
        if (!first) result += " ";
        result += data.substr(start, end - start);
        first = false;
    }
    return result;
}

std::string form_button(const std::string& data, const std::string& key) {
    std::string copy = data;
    if (const std::size_t lf = copy.find('\n'); lf != std::string::npos) copy.replace(lf, 1, "<cr>");
    if (const std::size_t cr = copy.find('\r'); cr != std::string::npos) copy.erase(cr, 1);
    if (key.empty() || copy.find(key) == std::string::npos) return "";
    return copy.substr(0, copy.find('='));
}

std::string request_notice() { return this_request_notice; }

bool form_field(const std::string& data, const std::string& name, std::string& value) {
    std::size_t at = 0;
    while (at <= data.size()) {
        std::size_t end = at;
        while (end < data.size() && !is_value_end(data[end])) ++end;
        const std::string pair = data.substr(at, end - at);
        if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=') {
            value = pair.substr(name.size() + 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

void hand_off_request(const std::string& method, const std::string& data, const std::string& user,
                      const std::string& peer) {
    ConsoleCaller caller{user, peer, role_viewer};
    // A page without form data asks for no action: no role to look up.
    if (!data.empty()) caller.role = console_user_role(program_dir + users_file_name, user);
    hand_off_request(method, data, caller);
}

void hand_off_request(const std::string& method, const std::string& raw_data, const ConsoleCaller& caller) {
    this_request_notice.clear();
    if (raw_data.empty()) {
        wait_for_refresh();
        return;
    }
    const std::string data = raw_data + " ";
    const bool post = method == "POST";
    if (post && trace_enabled) std::printf("POST data:%s:\n", shown_form_data(data).c_str());
    if (!post && trace_enabled) std::printf("GET data:%s:\n", shown_form_data(data).c_str());
    if (script_state == 1) {
        if (post) post_while_running(data, caller);
        return;
    }

    // One hand-over at a time, and only once the main loop is done with the
    // previous one (which may have outlived its request's wait).
    std::unique_lock<std::mutex> turn(hand_off_mutex, std::defer_lock);
    for (int counter = action_wait_seconds; !turn.try_lock(); --counter) {
        if (counter <= 0 || stop_requested) return;
        sleep_seconds(1);
    }
    if (!wait_until_idle(action_wait_seconds, false)) return;
    // The action this request waited behind may have started a job script.
    if (script_state == 1) {
        if (post) post_while_running(data, caller);
        return;
    }

    ConsoleRequest request;
    request.caller = caller;
    if (post) {
        request.kind = form_action;
        record_post(data, request);
    } else {
        record_get(data, request);
    }
    if (request.kind == no_action) return;
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        request.sequence = ++last_sequence;
        web_request = request;
    }
    web_action_pending.store(true, std::memory_order_release);
    wait_until_idle(action_wait_seconds, true);
    std::lock_guard<std::mutex> lock(request_mutex);
    if (finished_sequence == request.sequence) this_request_notice = finished_notice;
}

}  // namespace zov
