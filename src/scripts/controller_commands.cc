#include "scripts/controller_commands.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "controller/cli_command.h"
#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/client_greeting.h"
#include "nodelink/client_link.h"
#include "platform/clock.h"
#include "scripts/command_and_response.h"
#include "scripts/command_executor.h"
#include "scripts/monitor_text.h"
#include "scripts/saved_policies.h"
#include "scripts/script_state.h"
#include "storage/inventory.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void trace(const char* format, const std::string& a, const std::string& b = "") {
    if (trace_enabled) std::printf(format, a.c_str(), b.c_str());
}

std::string first_word(const std::string& text) {
    int cursor = 0;
    std::string word;
    next_word(1, text, cursor, word);
    return word;
}

// What an error code of run_cli_command means, for an empty answer.
std::string error_meaning(const std::string& error) {
    if (error == "CLI_not_responding") return "the agent's answer was empty";
    if (error == "XCLI") return "the agent could not pass the command on, or its answer could not be read";
    if (error == "6070" || error == "8020") return "Error " + error;
    return error;
}

// A unit's access as it is saved: "all", "none" or its connections, joined by ",".
std::string access_value(const std::string& show_answer) {
    std::string words = unit_access_words(show_answer);
    trim_trailing_blanks(words);
    if (words.empty()) return "none";
    if ((" " + words + " ").find(" all ") != std::string::npos) return "all";
    replace_all(words, " ", ",", 1);
    return words;
}

// A unit's preferred path as it is saved: "this", "other", or for none
// "none-this" / "none-other" after the controller it is online to (a
// preferred path moves the unit; taking it away does not move it back).
std::string prefer_value(std::string show_answer) {
    to_lower(show_answer);
    if (contains(show_answer, "nopreferred_path")) {
        return contains(show_answer, "online to the other") ? "none-other" : "none-this";
    }
    return contains(show_answer, "other_controller") ? "other" : "this";
}

// The commands that set a unit's saved `kind` back to `value`.
std::vector<std::string> restoring_commands(const std::string& unit, const std::string& kind, const std::string& value) {
    if (kind == "prefer") {
        if (value.rfind("none-", 0) != 0) return {"set " + unit + " prefer=" + value};
        return {"set " + unit + " prefer=" + value.substr(5), "set " + unit + " nopreferred_path"};
    }
    if (value == "all") return {"set " + unit + " enable_access=all"};
    std::vector<std::string> commands{"set " + unit + " disable_access=all"};
    if (value == "none") return commands;
    std::string list = value + ",";
    for (std::size_t at = 0, comma = list.find(','); comma != std::string::npos; at = comma + 1, comma = list.find(',', at)) {
        if (comma > at) commands.push_back("set " + unit + " enable_access=" + list.substr(at, comma - at));
    }
    return commands;
}

}  // namespace

std::string cli_failure(const std::string& command, const std::string& error, const std::string& text) {
    std::string said = text;
    trim_trailing_blanks(said);
    if (said.empty()) said = error_meaning(error);
    return "CLI cmd error: " + said + " (" + command + ")";
}

void do_cli(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer) {
    std::string command = c.rest_after(3);
    trim_trailing_blanks(command);  // the blank CommandLine appends
    std::string text, error;
    run_cli_command(parser, session, command, text, error);
    trace("answer,error_msg:%s:%s:\n", text, error);
    if (error == "8020" && first_word(last_cli_command) == "init") {
        sleep_seconds(10);
        std::string init_text, init_error;
        run_cli_command(parser, session, last_cli_command, init_text, init_error);
        error.clear();
        sleep_seconds(10);
        run_cli_command(parser, session, command, text, error);
        trace("retried:answer,error_msg:%s:%s:\n", text, error);
    }
    if (!error.empty()) answer = cli_failure(command, error, text);
    last_cli_command = command;
}

void do_preferonline(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer) {
    if (!multibus || (snapset_prefer != "ALWAYS" && snapset_prefer != firmware_family)) return;
    const std::string unit = c.word(4);
    trace("preferonline:%s\n", unit);
    std::string text, error;
    run_cli_command(parser, session, "show " + unit, text, error);
    if (!error.empty()) {
        answer = cli_failure("show " + unit, error, text);
        return;
    }
    to_lower(text);
    const bool prefer_none = contains(text, "nopreferred_path");
    const bool prefer_this = contains(text, "preferred_path = this_controller");
    const bool online_this = contains(text, "online to this") && !contains(text, "online to the other");
    if (trace_enabled) std::printf("preferNone,preferThis,onlineThis:%d%d%d\n", prefer_none, prefer_this, online_this);
    if (!prefer_none && prefer_this == online_this) return;
    const std::string command = "set " + unit + (online_this ? " prefer=this" : " prefer=other");
    run_cli_command(parser, session, command, text, error);
    trace("answer,error_msg:%s:%s:\n", text, error);
    if (!error.empty()) answer = cli_failure(command, error, text);
    last_cli_command = command;
}

namespace {

// The copy's percentage in a "show MIRROR" answer, shown where it is due.
void report_percent(const CommandLine& c, ClientSocket& link, const std::string& text) {
    std::string p = word_before(text, "complete");
    if (!contains(p, "%")) return;
    replace_all(p, "%", "", 1);
    percent_done = std::atoi(p.c_str());
    if (trace_enabled) std::printf("percent %d\n", percent_done.load());
    if (c.origin != host_name) send_node_message(link, c.origin, "percent " + p);
    if (is_server) show_percent_in_monitor(p);
}

}  // namespace

void do_waitnormal(const CommandLine& c, ClientSocket& link, CliParser& parser, AgentSession& session,
                   std::string& answer) {
    abort_requested = false;
    std::string unit = c.word(4);
    int interval = std::atoi(c.word(5).c_str());
    if (copy_look_seconds > 0 && copy_look_seconds < interval) interval = copy_look_seconds;
    const int limit = std::atoi(c.word(6).c_str());
    int elapsed = 0;
    to_upper(unit);
    const std::string command = "show " + unit;
    for (;;) {
        std::string text, error;
        run_cli_command(parser, session, command, text, error);
        if (!error.empty()) {
            error = cli_failure(command, error, text);
        } else if (const std::string state = word_after(text, "State:");
                   state != "RECONSTRUCTING" && state != "NORMAL") {
            error = "mirror " + unit + " in unexpected state " + (state.empty() ? "(none shown)" : state);
        }
        if (parser.container.state == 1 || !error.empty()) {
            percent_done = 100;
            answer = error;
            return;
        }
        report_percent(c, link, text);
        if (!platform::sleep_seconds_unless(interval, stop_requested)) {
            answer = stopping_answer;
            return;
        }
        elapsed += interval;
        if (elapsed >= limit) {
            answer = "waitnormal timeout";
            return;
        }
        int silence = 0;
        do_quillfox(answer, new_client_hosts, silence, parser, link, session);
        greet_returning_clients();
        if (abort_requested) return;
        if (!is_server && !server_connected) {
            answer = "connection to Server lost";
            return;
        }
        web_action_pending = false;
    }
}

void do_capture(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer) {
    if (!agent_seen) return;
    const std::string what = c.word(4);
    if (what == "erase") forget_policies(c.word(5));
    if (what != "policy" && what != "access" && what != "prefer") return;
    std::string container = c.word(5);
    to_upper(container);
    std::string text, error;
    run_cli_command(parser, session, "show " + container, text, error);
    // An answer that never came says nothing of the setting: recording one
    // for it would have the undo's restore set what was never there.
    if (!error.empty()) {
        answer = "capture " + what + " of " + container + ": " + cli_failure("show " + container, error, text);
        return;
    }
    if (what == "policy") save_policy(container, policy_word(text), c.word(6));
    if (what == "access") save_setting(container, what, access_value(text), c.word(6));
    if (what == "prefer") save_setting(container, what, prefer_value(text), c.word(6));
}

void do_restore(const CommandLine& c, CliParser& parser, AgentSession& session, std::string& answer) {
    if (!agent_seen) return;
    const std::string what = c.word(4);
    if (what == "access" || what == "prefer") {
        std::string unit = c.word(5);
        to_upper(unit);
        const std::string value = saved_setting(unit, what, c.word(6));
        if (value.empty()) return;  // nothing was saved, so nothing was changed
        for (const std::string& command : restoring_commands(unit, what, value)) {
            std::string text, error;
            run_cli_command(parser, session, command, text, error);
            if (!error.empty() && answer.empty()) answer = "restore " + what + ": " + cli_failure(command, error, text);
        }
        return;
    }
    if (what != "policy") return;
    for (SavedPolicy saved : saved_policies(c.word(5))) {
        if (saved.policy == "best_perf") saved.policy = "policy=best_perf";
        if (saved.policy == "best_fit") saved.policy = "policy=best_fit";
        std::string text, error;
        const std::string command = "set " + saved.container + " " + saved.policy;
        run_cli_command(parser, session, command, text, error);
        // Every container is given back its policy; the first failure is told.
        if (!error.empty() && answer.empty()) answer = "restore policy: " + cli_failure(command, error, text);
    }
}

}  // namespace zov
