#include "client/console_client.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

#include "platform/http_client.h"
#include "text/text_utils.h"

namespace zov {

namespace {

using nlohmann::json;

const char* const usage =
    "usage: zov job list [--json]\n"
    "       zov job show NAME [--json]\n"
    "       zov job run NAME [--wait]\n"
    "       zov job abort\n"
    "       zov job history [NAME] [--limit N] [--json]\n"
    "       zov job run-lines ID [--json]\n"
    "       zov storage [--json]\n"
    "       zov nodes [--json]\n";

std::string env_or(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

// The server's name from the installation's zov.ini; "" when it names none.
std::string server_of(const std::string& program_dir) {
    std::ifstream ini(program_dir + "zov.ini");
    for (std::string line; std::getline(ini, line);) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "server" && !value.empty()) return value;
    }
    return "";
}

// The login from the environment or ~/.zov/console; "" or why there is none.
std::string find_login(platform::HttpCall& call) {
    call.user = env_or("ZOV_CONSOLE_USER", "");
    call.password = env_or("ZOV_CONSOLE_PASSWORD", "");
    if (!call.user.empty()) return "";
    const std::string path = env_or("HOME", "/root") + "/.zov/console";
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        return "no login: set ZOV_CONSOLE_USER and ZOV_CONSOLE_PASSWORD, or write NAME:PASSWORD to " + path;
    }
    if ((status.st_mode & 077) != 0) return "login file readable by group or others, not used: " + path;
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return "login file holds no NAME:PASSWORD line: " + path;
    call.user = line.substr(0, colon);
    call.password = line.substr(colon + 1);
    return "";
}

struct Options {
    std::vector<std::string> words;  // without the options
    bool as_json = false;
    bool wait = false;
    std::string limit = "50";
};

bool read_options(const std::vector<std::string>& args, Options& options, std::ostream& err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            options.as_json = true;
        } else if (args[i] == "--wait") {
            options.wait = true;
        } else if (args[i] == "--limit" && i + 1 < args.size()) {
            options.limit = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            err << "unknown option " << args[i] << "\n" << usage;
            return false;
        } else {
            options.words.push_back(args[i]);
        }
    }
    return true;
}

class Console {
public:
    Console(platform::HttpCall call, std::ostream& err) : call_(std::move(call)), err_(err) {}

    // The API's answer to `path` as JSON; false (with the reason on err) when
    // there is none.
    bool get(const std::string& path, json& body) { return take(platform::http_get(call_, "/zov/api/v1/" + path), body); }
    bool post(const std::string& path, json& body) { return take(platform::http_post(call_, "/zov/api/v1/" + path), body); }

private:
    bool take(const platform::HttpAnswer& answer, json& body) {
        if (answer.status == 0) {
            err_ << "console not reached: " << answer.error << "\n";
            return false;
        }
        body = json::parse(answer.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            err_ << "the console answered " << answer.status << " with no JSON (is " << call_.base
                 << " the console?)\n";
            return false;
        }
        if (answer.status != 200 && answer.status != 202) {
            err_ << "the console refused (" << answer.status << "): " << body.value("error", std::string()) << "\n";
            return false;
        }
        return true;
    }

    platform::HttpCall call_;
    std::ostream& err_;
};

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

void print_runs(const json& runs, std::ostream& out) {
    out << std::left << std::setw(6) << "RUN" << std::setw(28) << "JOB" << std::setw(11) << "RESULT"
        << std::setw(22) << "STARTED" << std::setw(22) << "ENDED" << "STARTED BY / TEXT\n";
    for (const json& run : runs) {
        std::string ended = text_of(run["ended_at"]);
        if (ended.empty()) ended = "(running)";
        std::string tail = text_of(run["started_by"]);
        if (!text_of(run["text"]).empty()) tail += ": " + text_of(run["text"]);
        out << std::left << std::setw(6) << text_of(run["id"]) << std::setw(28) << text_of(run["job"])
            << std::setw(11) << text_of(run["result"]) << std::setw(22) << text_of(run["started_at"])
            << std::setw(22) << ended << tail << "\n";
    }
}

void print_lines(const json& run, std::ostream& out) {
    out << text_of(run["job"]) << ": " << text_of(run["result"]);
    if (!text_of(run["text"]).empty()) out << ": " << text_of(run["text"]);
    out << "\n";
    for (const json& line : run["lines"]) {
        const std::string answer = text_of(line["answer"]);
        out << std::right << std::setw(4) << text_of(line["number"]) << "  " << text_of(line["started_at"]) << "  "
            << text_of(line["line"]) << (answer.empty() ? "" : "  -> " + answer) << "\n";
    }
}

std::string joined(const json& list) {
    std::string text;
    for (const json& item : list) text += (text.empty() ? "" : " ") + text_of(item);
    return text;
}

void print_job(const json& job, std::ostream& out) {
    for (const char* key : {"name", "created", "owner", "method", "units", "application_server", "suspend", "resume",
                            "mount_host", "drive_letters", "backup", "replicas"}) {
        const json& value = job[key];
        out << std::left << std::setw(20) << key << (value.is_array() ? joined(value) : text_of(value)) << "\n";
    }
}

void print_storage(const json& storage, std::ostream& out) {
    out << std::left << std::setw(8) << "UNIT" << std::setw(11) << "TYPE" << std::setw(10) << "SIZE GB"
        << std::setw(28) << "MEMBERS" << std::setw(22) << "CLONE" << std::setw(22) << "SNAPSHOT" << "PEER\n";
    for (const json& unit : storage["units"]) {
        std::ostringstream size;
        size << std::fixed << std::setprecision(2) << unit.value("size_gb", 0.0);
        out << std::left << std::setw(8) << text_of(unit["name"]) << std::setw(11) << text_of(unit["type"])
            << std::setw(10) << size.str() << std::setw(28) << joined(unit["members"]) << std::setw(22)
            << text_of(unit["clone"]) << std::setw(22) << text_of(unit["snapshot"]) << text_of(unit["peer"]) << "\n";
    }
    if (!text_of(storage["note"]).empty()) out << text_of(storage["note"]) << "\n";
}

// Prints `body` as JSON with --json, else with `print`; the exit code.
template <typename Print>
int show(const Options& o, const json& body, std::ostream& out, Print&& print) {
    if (o.as_json) {
        out << body.dump(2) << "\n";
    } else {
        print();
    }
    return 0;
}

void print_jobs(const json& jobs, std::ostream& out) {
    out << std::left << std::setw(28) << "JOB" << std::setw(15) << "VALID" << std::setw(12) << "OWNER" << "SUMMARY\n";
    for (const json& job : jobs) {
        out << std::left << std::setw(28) << text_of(job["name"]) << std::setw(15) << text_of(job["valid"])
            << std::setw(12) << text_of(job["owner"]) << text_of(job["summary"]) << "\n";
    }
}

// The newest run of exactly `job` (not its undo's), or null.
json newest_run(Console& console, const std::string& job, bool& reached) {
    json body;
    reached = console.get("runs?limit=20&job=" + url_encode(job), body);
    if (!reached) return nullptr;
    for (const json& run : body["runs"]) {
        if (run["job"] == job) return run;
    }
    return nullptr;
}

// Follows the run of `job` newer than `before` to its end, showing the
// monitor's status and progress as they change. The exit code: 0 for a
// complete run, 1 otherwise.
int follow_run(Console& console, const std::string& job, long long before, std::ostream& out) {
    std::string shown;
    for (;;) {
        bool reached = false;
        const json run = newest_run(console, job, reached);
        if (!reached) return 1;
        if (!run.is_null() && run["id"].get<long long>() > before && run["result"] != "running") {
            out << job << ": " << text_of(run["result"]) << (text_of(run["text"]).empty() ? "" : ": " + text_of(run["text"]))
                << "\n";
            return run["result"] == "complete" ? 0 : 1;
        }
        json monitor;
        if (console.get("monitor", monitor) && monitor["job"] == job) {
            std::string now = text_of(monitor["status"]);
            if (!text_of(monitor["progress"]).empty()) now += " - " + text_of(monitor["progress"]);
            if (now != shown && !now.empty()) out << job << ": " << now << std::endl;
            shown = now;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

int run_job(Console& console, const std::string& job, bool wait, std::ostream& out) {
    bool reached = false;
    const json last = newest_run(console, job, reached);
    if (!reached) return 1;
    json body;
    if (!console.post("jobs/" + url_encode(job) + "/execute", body)) return 1;
    out << job << ": started\n";
    if (!wait) return 0;
    return follow_run(console, job, last.is_null() ? 0 : last["id"].get<long long>(), out);
}

int run_words(Console& console, const Options& o, std::ostream& out, std::ostream& err) {
    const std::vector<std::string>& w = o.words;
    json body;
    if (w.size() == 2 && w[0] == "job" && w[1] == "list") {
        if (!console.get("jobs", body)) return 1;
        return show(o, body, out, [&] { print_jobs(body["jobs"], out); });
    }
    if (w.size() == 3 && w[0] == "job" && w[1] == "run") return run_job(console, w[2], o.wait, out);
    if (w.size() == 3 && w[0] == "job" && w[1] == "show") {
        if (!console.get("jobs/" + url_encode(w[2]), body)) return 1;
        return show(o, body, out, [&] { print_job(body["job"], out); });
    }
    if (w.size() == 1 && w[0] == "storage") {
        if (!console.get("storage", body)) return 1;
        return show(o, body, out, [&] { print_storage(body, out); });
    }
    if (w.size() == 2 && w[0] == "job" && w[1] == "abort") {
        if (!console.post("abort", body)) return 1;
        out << text_of(body["job"]) << ": aborting\n";
        return 0;
    }
    if (w.size() >= 2 && w[0] == "job" && w[1] == "history" && w.size() <= 3) {
        std::string path = "runs?limit=" + url_encode(o.limit);
        if (w.size() == 3) path += "&job=" + url_encode(w[2]);
        if (!console.get(path, body)) return 1;
        return show(o, body, out, [&] { print_runs(body["runs"], out); });
    }
    if (w.size() == 3 && w[0] == "job" && w[1] == "run-lines") {
        if (!console.get("runs/" + url_encode(w[2]), body)) return 1;
        return show(o, body, out, [&] { print_lines(body["run"], out); });
    }
    if (w.size() == 1 && w[0] == "nodes") {
        if (!console.get("nodes", body)) return 1;
        return show(o, body, out, [&] {
            out << text_of(body["server"]) << " (server)\n";
            for (const json& client : body["clients"]) out << text_of(client) << "\n";
        });
    }
    err << usage;
    return 2;
}

}  // namespace

bool is_client_command(const std::string& word) { return word == "job" || word == "nodes" || word == "storage"; }

int run_client_command(const std::vector<std::string>& args, const std::string& program_dir, std::ostream& out,
                       std::ostream& err) {
    Options options;
    if (!read_options(args, options, err)) return 2;
    platform::HttpCall call;
    const std::string server = server_of(program_dir);
    call.base = env_or("ZOV_CONSOLE_URL", server.empty() ? "" : "http://" + server + ":" + env_or("ZOV_HTTP_PORT", "8080"));
    if (call.base.empty()) {
        err << "no console: set ZOV_CONSOLE_URL, or name the server in " << program_dir << "zov.ini\n";
        return 1;
    }
    while (!call.base.empty() && call.base.back() == '/') call.base.pop_back();
    call.ca_file = env_or("ZOV_CONSOLE_CA", "");
    if (const std::string missing = find_login(call); !missing.empty()) {
        err << missing << "\n";
        return 1;
    }
    Console console(call, err);
    return run_words(console, options, out, err);
}

}  // namespace zov
