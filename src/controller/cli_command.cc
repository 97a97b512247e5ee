#include "controller/cli_command.h"

#include <cstdio>

#include "controller/controller_state.h"
#include "core/log.h"
#include "core/run_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// Words with which the agent reports its own failures (its socket and SCSI
// pass-through steps) inside an answer.
const char* const agent_error_words[] = {
    "CRITICAL:",   "socketWrite",     "ScsiExecCli",    "socketRead",     "CloseHandle",
    "socketConnectByService", "DeviceIoControl", "ScsiDevOpen", "ProcessRequest",
    "no response from agent",
};

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool holds_agent_error(const std::string& answer) {
    for (const char* word : agent_error_words) {
        if (contains(answer, word)) return true;
    }
    return false;
}

// Line ends removed, runs of blanks and runs of dashes cut to one, in one
// pass (long listings make repeated global replacement too slow).
void clean_answer(std::string& answer) {
    std::string cleaned;
    cleaned.reserve(answer.size());
    for (char c : answer) {
        if (c == '\n' || c == '\r') continue;
        if ((c == ' ' || c == '-') && !cleaned.empty() && cleaned.back() == c) continue;
        cleaned += c;
    }
    answer.swap(cleaned);
}

void trace(const std::string& text) {
    if (!trace_enabled) return;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

void run_cli_command(CliParser& parser, AgentSession& session, std::string command,
                     std::string& answer, std::string& error) {
    if (contains(command, "set ") || contains(command, "add ") || contains(command, "del ")) {
        storage_changed = true;
    }
    replace_all(command, "!u!", "_", 3);
    replace_all(command, "!U!", "_", 3);
    replace_all(command, "!a!", "&", 3);
    replace_all(command, "!A!", "&", 3);
    trim_trailing_blanks(command);
    write_log(log_path, command);

    bool answered = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        answer.clear();
        error.clear();
        parser.status.clear();
        parser.set_command(command);
        const std::string request = "200|" + subsystem_name + "|" + command;
        trace("parser:" + request + ":");
        session.request(request, answer);
        trace("sent\n");
        if (answer.empty()) {
            error = "CLI_not_responding";
            break;
        }
        answered = true;
        if (holds_agent_error(answer)) {
            write_log(log_path, "Agent error:" + answer);
            parser.status = "XCLI";
            answered = false;
        }
        // Changing commands are answered with the controller's history note,
        // and partition listings are read raw by the caller: neither is parsed.
        if (contains(answer, "Write history log of")) {
            trace("write-history log\n");
            break;
        }
        if (contains(answer, "Partition") && command != "show dev full") {
            trace("partition\n");
            break;
        }
        if (answered) {
            trace("GCR");
            if (!parser.load_rules()) {
                write_log(log_path, "Parse failure on GCR");
                answered = false;
                break;
            }
            parser.parse_answer(answer);
            trace("gotit :" + parser.status + ":");
            if (parser.status == "XCLI") {
                write_log(log_path, "Parse failure on GD:" + answer);
                answered = false;
            }
            clean_answer(answer);
            if (contains(answer, "syntax error")) error = answer;
            if (!parser.status.empty()) error = answer;
            if (parser.status == "6070" || parser.status == "8020") error = parser.status;
        }
        // A stopping service does not wait to try again.
        if (answered || stop_requested) break;
        if (attempt < 2) sleep_seconds(2);
    }
    if (answer == no_agent_response) error = answer;
    if (!answered && error.empty()) error = "XCLI";

    for (ConnectionRow& row : parser.connections) {
        if (row.Name.empty()) continue;
        assign_field(row.Name, console_escaped(row.Name), ConnectionRow::name_capacity);
    }
    trace("done\n");
}

std::string console_escaped(std::string name) {
    replace_all(name, "_", "!u!", 1);
    replace_all(name, "&", "!a!", 1);
    return name;
}

std::string policy_word(const std::string& text) {
    if (contains(text, "BEST_FIT")) return "best_fit";
    if (contains(text, "BEST_PERFORMANCE")) return "best_perf";
    return "nopolicy";
}

}  // namespace zov
