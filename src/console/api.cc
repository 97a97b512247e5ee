#include "console/api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "console/console_text.h"
#include "console/page_data.h"
#include "console/storage_picture.h"
#include "console/web_request.h"
#include "core/run_state.h"
#include "history/run_history.h"
#include "jobs/job_definition.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "platform/safe_file.h"
#include "platform/shown_command.h"
#include "scripts/script_state.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

using nlohmann::json;
using platform::HttpRequest;
using platform::HttpResponse;

std::string text_of_json(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

struct ApiCaller {
    std::string user, peer;
};

constexpr int default_runs = 50;
constexpr int most_runs = 500;

void answer_json(HttpResponse& response, const json& body) {
    response.status = 200;
    response.content_type = "application/json";
    // Texts the service holds are Latin-1 at worst: never refuse to answer
    // for a byte that is no UTF-8.
    response.body = body.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The value of `key` in a query string, decoded; "" when it is missing.
std::string query_value(const std::string& query, const std::string& key) {
    std::istringstream fields(query);
    for (std::string field; std::getline(fields, field, '&');) {
        const std::size_t equals = field.find('=');
        std::string name = field.substr(0, equals);
        url_decode(name);
        if (name != key) continue;
        std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
        url_decode(value);
        return value;
    }
    return "";
}

json run_json(const RunRecord& run) {
    return {{"id", run.id},          {"job", run.job},           {"undo", run.undo},
            {"started_by", run.started_by}, {"started_at", run.started_at}, {"ended_at", run.ended_at},
            {"result", run.result},  {"text", run.text},         {"replicas", words_of(run.replicas)}};
}

void list_runs(const HttpRequest& request, HttpResponse& response) {
    const std::string limit_text = query_value(request.query, "limit");
    int limit = limit_text.empty() ? default_runs : std::atoi(limit_text.c_str());
    if (limit < 1 || limit > most_runs) {
        return api_error(response, 400, "limit must be 1 to " + std::to_string(most_runs));
    }
    json runs = json::array();
    for (const RunRecord& run : run_history().runs(query_value(request.query, "job"), limit)) {
        runs.push_back(run_json(run));
    }
    answer_json(response, {{"runs", runs}});
}

void one_run(const std::string& id_text, HttpResponse& response) {
    char* end = nullptr;
    const long long id = std::strtoll(id_text.c_str(), &end, 10);
    RunRecord run;
    if (id_text.empty() || *end != '\0' || id < 1 || !run_history().run(id, run)) {
        return api_error(response, 404, "no run " + id_text);
    }
    json lines = json::array();
    for (const LineRecord& line : run_history().lines(id)) {
        lines.push_back({{"number", line.number}, {"line", line.line}, {"started_at", line.started_at},
                         {"ended_at", line.ended_at}, {"answer", line.answer}});
    }
    json body = run_json(run);
    body["lines"] = lines;
    answer_json(response, {{"run", body}});
}

// The value of an array line "name[i] = 'value'" and its array's name.
bool array_line(const std::string& line, std::string& name, std::string& value) {
    const std::size_t bracket = line.find('[');
    const std::size_t open = line.find('\'');
    const std::size_t close = line.rfind('\'');
    if (bracket == std::string::npos || open == std::string::npos || close <= open) return false;
    name = line.substr(0, bracket);
    value = line.substr(open + 1, close - open - 1);
    return true;
}

// The values of a page variable's "name[i] = 'value'" lines, in order.
std::vector<std::string> array_values(const std::string& lines) {
    std::vector<std::string> values;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::string name, value;
        array_line(line, name, value);
        values.push_back(value);
    }
    return values;
}

void monitor(HttpResponse& response) {
    std::string job, status, progress, units, letters, states;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        job = monitor_job_name;
        status = mon_fail_msg;
        progress = monitor_progress;
        units = monitor_unit_name_array;
        letters = monitor_drive_letter_array;
        states = monitor_state_array;
    }
    const std::vector<std::string> unit = array_values(units), letter = array_values(letters),
                                   state = array_values(states);
    json rows = json::array();
    for (std::size_t i = 0; i < std::max(unit.size(), state.size()); ++i) {
        std::string shown = i < state.size() ? state[i] : "";
        json row = {{"unit", i < unit.size() ? unit[i] : ""}, {"letter", i < letter.size() ? letter[i] : ""}};
        const std::size_t underscore = shown.rfind('_');
        if (shown.rfind("clone initiated_", 0) == 0 && underscore != std::string::npos) {
            row["percent"] = std::atoi(shown.c_str() + underscore + 1);
            shown = "clone initiated";
        }
        row["state"] = shown;
        rows.push_back(row);
    }
    answer_json(response, {{"running", script_state.load() == 1},
                           {"job", job},
                           {"status", status},
                           {"progress", progress},
                           {"units", rows}});
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// One unit of the storage view from its "NAME_TYPE - SIZE - TEXT_MEMBERS" line.
json unit_json(const std::string& members_line) {
    json unit;
    const std::size_t underscore = members_line.find('_');
    unit["name"] = members_line.substr(0, underscore);
    const std::string rest = underscore == std::string::npos ? "" : members_line.substr(underscore + 1);
    const std::size_t first = rest.find(" - "), second = rest.find(" - ", first == std::string::npos ? 0 : first + 3);
    unit["type"] = rest.substr(0, first);
    const std::string size = first == std::string::npos ? "" : rest.substr(first + 3, second - first - 3);
    unit["size_gb"] = std::atof(size.c_str());
    const std::string tail = second == std::string::npos ? "" : rest.substr(second + 3);
    const std::size_t split_at = tail.find('_');
    unit["description"] = tail.substr(0, split_at);
    std::vector<std::string> members =
        split_at == std::string::npos ? std::vector<std::string>() : split(tail.substr(split_at + 1), ',');
    // The view marks a concatenation by a "d" before its first member.
    if (unit["type"] == "CONCATSET" && !members.empty() && members[0].size() > 1 && members[0][0] == 'd') {
        members[0].erase(0, 1);
    }
    unit["members"] = members;
    return unit;
}

// The storage picture as the storage view shows it.
json storage() {
    std::string view, label, taken;
    if (const std::shared_ptr<const StoragePicture> picture = storage_picture()) {
        view = picture->storv_subsys1;
        label = picture->view_subsys;
        taken = taken_text(*picture);
    } else {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        view = storv_subsys1;
        label = view_subsys;
    }
    json units = json::array();
    std::string notes;
    std::istringstream lines(view);
    for (std::string line; std::getline(lines, line);) {
        std::string name, value;
        if (!array_line(line, name, value)) {
            notes += (notes.empty() ? "" : " ") + line;
        } else if (name == "subsys1_unit_members") {
            units.push_back(unit_json(value));
        } else if (name == "subsys1_state_access" && !units.empty()) {
            std::string access = value;
            replace_all(access, "<br>to:", " ", 7);
            std::vector<std::string> words = words_of(access);
            if (!words.empty() && words[0] == "online") words.erase(words.begin());
            units.back()["access"] = words;
        } else if (name == "subsys1_clone_snap_peer" && !units.empty()) {
            const std::vector<std::string> texts = split(value, '_');
            const auto at = [&](std::size_t i) { return i < texts.size() ? texts[i] : std::string(); };
            units.back()["clone"] = at(0);
            units.back()["snapshot"] = at(1);
            units.back()["peer"] = at(2);
            units.back()["replicable"] = at(0) == "yes" || at(1) == "yes" || at(2) == "yes";
        }
    }
    std::string subsystem, ignored;
    array_line(label, ignored, subsystem);
    return {{"subsystem", subsystem}, {"units", units}, {"note", notes}, {"taken", taken}};
}

// The saved jobs as the job list shows them.
json job_list() {
    std::string names, created, owners, valid, summaries;
    {
        std::lock_guard<std::mutex> lock(job_catalog_mutex);
        names = jobv_name;
        created = jobv_created;
        owners = jobv_owner;
        valid = jobv_valid;
        summaries = jobv_summary;
    }
    const std::vector<std::string> name = array_values(names), made = array_values(created),
                                   owner = array_values(owners), validity = array_values(valid),
                                   summary = array_values(summaries);
    json jobs = json::array();
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto at = [&](const std::vector<std::string>& v) { return i < v.size() ? v[i] : std::string(); };
        std::string shown = at(summary);
        replace_all(shown, "<br>", "; ", 4);
        const std::string v = at(validity);
        jobs.push_back({{"name", name[i]},
                        {"created", at(made)},
                        {"owner", at(owner)},
                        {"valid", v == "val" ? "valid" : v == "nva" ? "not valid" : "not validated"},
                        {"summary", shown}});
    }
    return jobs;
}

// A notice of the console as plain text: its markup (a red font, line
// breaks) dropped.
std::string plain(std::string text) {
    replace_all(text, "<br>", "; ", 4);
    std::string out;
    bool in_tag = false;
    for (const char c : text) {
        if (c == '<') in_tag = true;
        if (!in_tag) out += c;
        if (c == '>') in_tag = false;
    }
    trim_trailing_blanks(out);
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

// Hands an action to the main loop as its page would; "" or the notice
// that refused it.
std::string act(const std::string& method, const std::string& data, const ApiCaller& caller) {
    hand_off_request(method, data, caller.user, caller.peer);
    return plain(request_notice());
}

void refused(HttpResponse& response, const std::string& notice) {
    api_error(response, notice.find("MAY NOT") != std::string::npos ? 403 : 409, notice);
}

bool known_job(const std::string& job) {
    for (const json& listed : job_list()) {
        if (listed["name"] == job) return true;
    }
    return false;
}

void execute(const std::string& job, const ApiCaller& caller, HttpResponse& response) {
    if (script_state.load() == 1) return api_error(response, 409, "a job runs: wait for its end");
    if (std::string notice = act("GET", job + "=Execute", caller); !notice.empty()) return refused(response, notice);
    // As the Execute page posts it: the button pressed first, then its marker.
    const std::string notice = act("POST", "Execute=Execute+Job&exec=Execute+Job&confirm_job=" + job, caller);
    if (!notice.empty()) return refused(response, notice);
    answer_json(response, {{"job", job}, {"started", true}});
    response.status = 202;
}

void validate(const std::string& job, const ApiCaller& caller, HttpResponse& response) {
    const std::string notice = act("GET", job + "=Validate", caller);
    if (notice.find("MAY NOT") != std::string::npos) return refused(response, notice);
    std::string validity = "not validated";
    for (const json& listed : job_list()) {
        if (listed["name"] == job) validity = listed["valid"];
    }
    answer_json(response, {{"job", job}, {"valid", validity}, {"text", notice}});
}

void abort_job(const ApiCaller& caller, HttpResponse& response) {
    std::string job;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        job = monitor_job_name;
    }
    if (script_state.load() != 1 || job.empty()) return api_error(response, 409, "no job runs");
    if (run_end_on_show) return api_error(response, 409, "the job has ended: nothing to abort");
    if (std::string notice = act("POST", "abort=ABORT", caller); !notice.empty() &&
        notice.find("JOB CURRENTLY RUNNING") == std::string::npos) {
        return refused(response, notice);
    }
    answer_json(response, {{"job", job}, {"aborting", true}});
    response.status = 202;
}

// The console's selected job and the refusal its last Save or
// confirmation left in red beside it.
std::string selection_refusal(std::string& name) {
    std::string selected;
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        selected = sel_job_name;
    }
    const std::size_t font = selected.find("<font");
    name = selected.substr(0, font);
    trim_trailing_blanks(name);
    return font == std::string::npos ? "" : plain(selected.substr(font));
}

std::string field(const json& body, const char* key, const std::string& otherwise = "") {
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : otherwise;
}

bool flag(const json& body, const char* key, bool otherwise) {
    const auto found = body.find(key);
    return found != body.end() && found->is_boolean() ? found->get<bool>() : otherwise;
}

// The new job form's post of the JSON fields of `body`, as a browser sends
// it: every text field (empty when not given), a ticked box only.
std::string job_form_data(const json& body) {
    std::string data = "job_name=" + form_encode(field(body, "name")) + "&clone_snap_peer=" +
                       form_encode(field(body, "method", "clone"));
    if (const auto units = body.find("units"); units != body.end() && units->is_array()) {
        for (const json& unit : *units) {
            if (unit.is_string()) data += "&clone_units=" + form_encode(unit.get<std::string>());
        }
    }
    std::string letters;
    if (const auto found = body.find("drive_letters"); found != body.end() && found->is_array()) {
        for (const json& letter : *found) letters += (letters.empty() ? "" : " ") + text_of_json(letter);
    }
    data += "&sel_server_name=" + form_encode(field(body, "application_server", "none"));
    data += "&pre_file=" + form_encode(field(body, "suspend"));
    if (flag(body, "suspend_wait", true)) data += "&pre_file_return=wait";
    data += "&post_file=" + form_encode(field(body, "resume"));
    if (flag(body, "resume_wait", true)) data += "&post_file_return=wait";
    data += "&mount_on=" + form_encode(field(body, "mount_host", "None"));
    data += "&dl=" + form_encode(letters);
    data += "&backup_launch=" + form_encode(field(body, "backup"));
    if (flag(body, "backup_wait", false)) data += "&backup_return=wait";
    data += "&owner=" + form_encode(field(body, "owner"));
    return data;
}

// POST jobs with the job's fields: the Save and its confirmation, with the
// form's checks and refusal texts.
void save_job(const HttpRequest& request, const ApiCaller& caller, HttpResponse& response) {
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || field(body, "name").empty()) {
        return api_error(response, 400, "a JSON object with the job's fields, \"name\" among them");
    }
    if (script_state.load() == 1) return api_error(response, 409, "a job runs: save after its end");
    if (std::string notice = act("GET", "subsys1=create", caller); !notice.empty()) return refused(response, notice);
    if (std::string notice = act("POST", job_form_data(body), caller); !notice.empty()) {
        return refused(response, notice);
    }
    std::string job;
    if (const std::string refusal = selection_refusal(job); !refusal.empty()) {
        return api_error(response, 422, refusal);
    }
    if (std::string notice = act("POST", "save_conf=Save&confirm_job=" + form_encode(job), caller); !notice.empty()) {
        return refused(response, notice);
    }
    if (const std::string refusal = selection_refusal(job); !refusal.empty()) {
        return api_error(response, 422, refusal);
    }
    // The job's files carry the storage's prefix ("stor1_").
    const std::string saved = known_job(job) ? job : "stor1_" + job;
    if (!known_job(saved)) return api_error(response, 409, "the job was not saved");
    answer_json(response, {{"job", saved}, {"saved", true}});
    response.status = 201;
}

void delete_job(const std::string& job, const ApiCaller& caller, HttpResponse& response) {
    if (std::string notice = act("GET", job + "=Delete", caller); !notice.empty()) return refused(response, notice);
    const std::string notice =
        act("POST", "delete_conf=Delete+Job&confirm_job=" + form_encode(job), caller);
    if (!notice.empty()) return refused(response, notice);
    if (known_job(job)) return api_error(response, 409, "the job is still there");
    answer_json(response, {{"job", job}, {"deleted", true}});
}

// GET jobs/NAME: the job's fields as its file holds them, a quiex
// password shown as on the pages.
void job_fields(const std::string& job, HttpResponse& response) {
    // Listed or not (a job that ran is listed by its undo job), its file tells.
    std::string content;
    if (!valid_job_name(job) || !platform::read_regular_file(job_path(job, ".zoj"), 16384, content).empty()) {
        return api_error(response, 404, "no job " + job);
    }
    JobDefinition d;
    load_job_lines(content, d);
    answer_json(response, {{"job",
                            {{"name", job},
                             {"created", d.creation_date},
                             {"owner", d.owner},
                             {"method", d.clone_snap_peer},
                             {"units", words_of(d.clone_unit_selected)},
                             {"application_server", d.source_selected},
                             {"suspend", platform::without_quiex_password(d.pre_selected)},
                             {"resume", platform::without_quiex_password(d.post_selected)},
                             {"mount_host", d.mount_selected},
                             {"drive_letters", words_of(d.drive_letters)},
                             {"backup", d.bu_app_name},
                             {"replicas", words_of(d.mount_units)}}}});
}

// POST jobs/NAME/ACTION.
void job_action(const std::string& call, const ApiCaller& caller, HttpResponse& response) {
    const std::size_t slash = call.find('/', 5);
    const std::string job = call.substr(5, slash == std::string::npos ? std::string::npos : slash - 5);
    const std::string action = slash == std::string::npos ? "" : call.substr(slash + 1);
    if (!valid_job_name(job) || !known_job(job)) return api_error(response, 404, "no job " + job);
    if (action == "execute") return execute(job, caller, response);
    if (action == "validate") return validate(job, caller, response);
    if (action == "delete") return delete_job(job, caller, response);
    api_error(response, 404, "no such action: " + action);
}

void nodes(HttpResponse& response) {
    json clients = json::array();
    for (const std::string& host : words_of(correspondent_hosts_copy())) {
        if (host != host_name) clients.push_back(host);
    }
    answer_json(response, {{"server", host_name}, {"clients", clients}});
}

}  // namespace

bool is_api_path(const std::string& file) { return file.rfind(api_prefix, 0) == 0; }

void api_error(HttpResponse& response, int status, const std::string& text) {
    response.status = status;
    response.content_type = "application/json";
    response.body = json({{"error", text}}).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void answer_api(const HttpRequest& request, const std::string& file, const std::string& user,
                HttpResponse& response) {
    const std::string version = "api/v1/";
    if (file.rfind(version, 0) != 0) return api_error(response, 404, "unknown API version: /zov/" + file);
    const std::string call = file.substr(version.size());
    const ApiCaller caller{user, request.peer};
    if (request.method == "POST") {
        if (call == "abort") return abort_job(caller, response);
        if (call == "jobs") return save_job(request, caller, response);
        if (call.rfind("jobs/", 0) == 0) return job_action(call, caller, response);
        return api_error(response, 405, "POST is not answered here");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return api_error(response, 405, request.method + " is not answered here");
    }
    if (call == "jobs") return answer_json(response, {{"jobs", job_list()}});
    if (call == "storage") return answer_json(response, storage());
    if (call.rfind("jobs/", 0) == 0) return job_fields(call.substr(5), response);
    if (call == "runs") return list_runs(request, response);
    if (call.rfind("runs/", 0) == 0) return one_run(call.substr(5), response);
    if (call == "monitor") return monitor(response);
    if (call == "nodes") return nodes(response);
    api_error(response, 404, "no such call: /zov/" + file);
}

}  // namespace zov
