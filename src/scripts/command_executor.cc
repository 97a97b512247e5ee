#include "scripts/command_executor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "controller/controller_state.h"
#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_name.h"
#include "jobs/job_state.h"
#include "nodelink/client_link.h"
#include "nodelink/link_state.h"
#include "platform/clock.h"
#include "scripts/command_line.h"
#include "scripts/console_hooks.h"
#include "scripts/controller_commands.h"
#include "scripts/external_status.h"
#include "scripts/inventory_exchange.h"
#include "scripts/monitor_text.h"
#include "scripts/owed_reports.h"
#include "scripts/program_spawning.h"
#include "scripts/script_interpreter.h"
#include "scripts/script_state.h"
#include "scripts/volume_commands.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

std::string last_cli_command;

namespace {

struct CommandEntry {
    int reply_kind;
    int timeout;
};

const std::map<std::string, CommandEntry>& command_table() {
    static const std::map<std::string, CommandEntry> table = {
        {"clientstart", {2, 3000}},   {"abort", {2, 5000}},      {"script", {1, 50000}},
        {"monitor", {2, 60}},         {"spawn", {1, 5000}},      {"spawnwait", {1, 5000}},
        {"delay", {1, 10}},           {"cli", {1, 60}},          {"waitnormal", {1, 51000}},
        {"getconnections", {2, 60}},  {"connections", {2, 60}},  {"getcloneable", {2, 500}},
        {"cloneable", {2, 60}},       {"mount", {1, 600}},       {"mountverify", {2, 600}},
        {"mountverified", {2, 60}},   {"dismount", {1, 600}},    {"forcescan", {1, 600}},
        {"capture", {1, 600}},        {"restore", {1, 600}},     {"ping", {2, 10}},
        {"bomb", {2, 10}},            {"preferonline", {1, 60}},
    };
    return table;
}

void log(const std::string& text) { write_log(log_path, text); }

// A completion report arriving here: a forwarded external job has ended.
void handle_done(const CommandLine& c, int& reply_kind, std::string& answer) {
    reply_kind = reply_none_report;
    // A late report of a command whose wait gave up: no one waits for it now.
    if (pay_owed_report(c.origin, c.word(4))) log("late report of an earlier command: " + c.line);
    if (c.word(4) != "script") return;
    answer = c.rest_after(4);
    replace_all(answer, " ", "", 1);
    replace_all(answer, "\n", "", 1);
    finish_external_job(answer);
}

// The server greets a client that has just connected.
bool handle_clientstart(const CommandLine& c, CliParser& parser, AgentSession& session, int& reply_kind,
                        std::string& answer) {
    std::string own = version_text;
    replace_all(own, " ", "", 1);
    to_lower(own);
    std::string theirs = c.word(4);
    to_lower(theirs);
    if (own != theirs) {
        log("Server is a different version.");
        reply_kind = reply_nothing;
        stop_requested = true;
        return false;
    }
    subsystem_name = c.word(5);
    if (subsystem_name.empty()) agent_seen = false;
    bool scsi3 = false, ccl = false;
    check_ccl(scsi3, ccl, parser, session);
    if (ccl_required && (!scsi3 || !ccl)) {
        agent_seen = false;
        log("Command Console LUN and SCSI-3 must be enabled on X80");
    }
    check_firmware(answer, parser, session);
    build_connection_text(parser, session, connection_text);
    if (agent_seen) {
        log("subsystem: " + subsystem_pair_id);
        build_unit_list(parser, session);
        refresh_console_storage("any");
    }
    return true;
}

void handle_script(const CommandLine& c, ClientSocket& link, CliParser& parser, AgentSession& session,
                   std::string& answer) {
    if (script_state == 1) return;  // one script at a time
    if (stop_requested) {
        // Its node link may be gone already, and it would end at its first
        // line: nothing of it starts.
        answer = "Script error: " + stopping_answer;
        log(answer);
        return;
    }
    const std::string job = c.word(4);
    if (std::string refused = check_job_name(job); !refused.empty()) {
        if (is_server) show_start_failure(refused);
        answer = "Script error: " + refused;
        log(answer);
        return;
    }
    if (is_server) {
        abort_requested = false;
        do_script(job, c.rest_after(4), answer, link, parser, session);
        if (trace_enabled) std::printf("script complete:%s:\n", job.c_str());
    } else {
        answer = "we are an ZOV Client, not a Server";
    }
    if (!answer.empty()) {
        answer = "Script error: " + answer;
        log(answer);
    }
}

void handle_monitor(const CommandLine& c) {
    std::string text = c.rest_after(3);
    trim_trailing_blanks(text);
    int units = 0;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        units = current_job.unit_count;
    }
    std::string states;
    for (int i = 0; i < units; ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "state[%d] = '", i);
        states += index + text + "'\n";
    }
    std::lock_guard<std::mutex> lock(monitor_mutex);
    monitor_state_array = states;
}

// A count of seconds read from a message, cut to 0..max_message_seconds so
// that no time-out made from it can overflow.
constexpr long long max_message_seconds = 1000000;
int message_seconds(const std::string& word) {
    const long long value = std::strtoll(word.c_str(), nullptr, 10);  // saturates, never overflows
    return static_cast<int>(std::clamp(value, 0LL, max_message_seconds));
}

void handle_delay(const CommandLine& c, int& timeout, std::string& answer) {
    const int seconds = message_seconds(c.word(4));
    timeout = seconds + 10;
    if (!platform::sleep_seconds_unless(seconds, stop_requested)) answer = stopping_answer;
}

int run_here(const CommandLine& c, ClientSocket& link, CliParser& parser, AgentSession& session,
             int& reply_kind, int& timeout, std::string& answer) {
    reply_kind = reply_done;
    lookup_command(c.command, reply_kind, timeout);
    const std::string& command = c.command;
    if (command == "done") handle_done(c, reply_kind, answer);
    if (command == "shutdown") {
        reply_kind = reply_nothing;
        stop_requested = true;
        return ran_here;
    }
    if (command == "clientstart" && !handle_clientstart(c, parser, session, reply_kind, answer)) return ran_here;
    if (command == "abort") abort_requested = true;
    if (command == "script") handle_script(c, link, parser, session, answer);
    if (command == "monitor") handle_monitor(c);
    if (command == "delay") handle_delay(c, timeout, answer);
    if (command == "spawn") do_spawn(c, answer);
    if (command == "spawnwait") do_spawnwait(c, answer);
    if (command == "cli") do_cli(c, parser, session, answer);
    if (command == "preferonline") do_preferonline(c, parser, session, answer);
    if (command == "waitnormal") do_waitnormal(c, link, parser, session, answer);
    if (command == "getconnections") do_getconnections(c.origin, link, parser, session, reply_kind, answer);
    if (command == "connections") do_connections(c.word(4), c.rest_after(4), answer);
    if (command == "getcloneable") {
        do_getcloneable(c.origin, c.word(4), c.word(5), c.rest_after(5), link, parser, session, reply_kind,
                        answer);
    }
    if (command == "cloneable") do_cloneable(c.line, answer);
    if (command == "mountverify") handle_mountverify(c, link, reply_kind, answer);
    if (command == "mountverified") handle_mountverified(c, answer);
    if (command == "mount") handle_mount(c, answer);
    if (command == "dismount") handle_dismount(c, answer);
    if (command == "forcescan") handle_forcescan(answer);
    if (command == "capture") do_capture(c, parser, session, answer);
    if (command == "restore") do_restore(c, parser, session, answer);
    if (command == "bomb") answer = "script bombed";
    if (!answer.empty()) log("execute result: " + answer);
    return ran_here;
}

}  // namespace

void lookup_command(const std::string& command, int& reply_kind, int& timeout) {
    const auto& table = command_table();
    auto entry = table.find(command);
    if (entry == table.end()) return;
    reply_kind = entry->second.reply_kind;
    timeout = entry->second.timeout;
}

int execute_command(ClientSocket& link, CliParser& parser, AgentSession& session, const std::string& line,
                    int& reply_kind, int& timeout, std::string& answer) {
    timeout = 10000;
    answer.clear();
    reply_kind = reply_none_report;
    const CommandLine c(line);
    if (c.command != "ping") log("executing: " + without_quiex_password(c.line));
    if (c.target == host_name) return run_here(c, link, parser, session, reply_kind, timeout, answer);

    lookup_command(c.command, reply_kind, timeout);
    reply_kind = reply_done;
    if (c.command == "delay") timeout += message_seconds(c.word(4));
    if (is_server && !is_correspondent(c.target)) {
        reply_kind = reply_nothing;
        answer = "client not online";
        in_refresh = false;
        return target_offline;
    }
    send_node_message(link, c.target, c.command + " " + c.rest_after(3));
    return sent_to_target;
}

}  // namespace zov
