#include "service/main_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "console/form_actions.h"
#include "console/http_binding.h"
#include "console/page_data.h"
#include "console/selection_validation.h"
#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "controller/controller_state.h"
#include "core/log.h"
#include "core/run_records.h"
#include "core/run_state.h"
#include "history/run_history.h"
#include "jobs/job_catalog.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "net/client_socket.h"
#include "nodelink/client_greeting.h"
#include "nodelink/client_link.h"
#include "nodelink/link_state.h"
#include "nodelink/peer_auth.h"
#include "nodelink/server_threads.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/instance_marker.h"
#include "scripts/command_and_response.h"
#include "scripts/console_hooks.h"
#include "scripts/freeze_watch.h"
#include "scripts/run_marker.h"
#include "scripts/script_state.h"
#include "service/configuration.h"
#include "service/external_command.h"
#include "service/node_key_file.h"
#include "service/service_entry.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"
#include "volumes/mount_slots.h"

namespace zov {

using platform::ServiceState;

std::string program_dir_of(const std::string& executable_path) {
    return executable_path.substr(0, executable_path.rfind('/') + 1);
}

std::string home_dir_of(const std::string& program_dir) {
    std::string home = program_dir;
    replace_all(home, "bin/", "", 4);
    return home;
}

namespace {

void log(const std::string& text) { write_log(log_path, text); }

// The server's run history; a run it finds unfinished ended with an earlier
// process of the service.
void open_run_history() {
    const std::string path = program_dir + "jobs/history.db";
    if (const std::string error = run_history().open(path); !error.empty()) {
        log(error + ": runs are not recorded");
        return;
    }
    const int unfinished = run_history().cut_short_unfinished(
        "an end of the service that no stop announced (killed, crashed, or the host went down)");
    if (unfinished > 0) log("run history: " + std::to_string(unfinished) + " unfinished run(s) recorded as cut short");
}

// Ends the process as the service always has for an unusable node: no
// stopped report, the marker released with the process.
[[noreturn]] void exit_unusable() {
    std::fflush(nullptr);
    std::exit(1);
}

// The last steps of every stopped run.
void end_run(platform::InstanceMarker& marker) {
    log("ZOV exiting");
    marker.release();
    report_status(ServiceState::stopped, 0, 10000);
}

// The state shared with the console and the script interpreter starts clean.
void reset_shared_state() {
    reset_script_state();
    reset_node_link_state();
    new_client_hosts.clear();
    pending_message.clear();
    console_refresh_storage = refresh_storage;
    plan_selection = plan_selected_units;
}

void open_run_log() {
    std::string run;
    hold_early_log_lines();
    next_run_number("zov", run);
    set_log_path(home_dir + "log/" + run + ".log");
    log("ZOV " + version_text + " running");
}

void identify_host() {
    const platform::OsVersion os = platform::host().os_version();
    os_is_nt5 = os.major == 5;
    char text[128];
    std::snprintf(text, sizeof text, "OS version %d.%d %s\n", os.major, os.minor, os.service_pack.c_str());
    log(text);
    host_name = platform::host().host_name();
    to_lower(host_name);
}

void check_last_boot() {
    get_last_reboot(last_boot_time, last_boot_text);
    log("last reboot " + last_boot_text);
    if (last_boot_time == 0) {
        log("REBOOT REQUIRED - System Event Log is empty: cannot get last reboot date");
        exit_unusable();
    }
}

// Whether the storage agent answered the login and is the one to use here.
void probe_agent(const AgentSession& session) {
    agent_seen = session.logged_in();
    if (!agent_seen) log("no ZARN Agent seen");
    if (is_server && agent_seen && storage_host_entry.rfind(host_name + " ", 0) != 0) {
        log("not using the Agent on this node");
        agent_seen = false;
    }
}

// The server works only with controllers whose command console LUN and
// SCSI-3 mode are on, unless the operator switched the check off.
void check_console_lun(CliParser& parser, AgentSession& session) {
    firmware_support = "none";
    if (!agent_seen) return;
    if (trace_enabled) std::printf("ZARN Agent seen\n");
    if (!is_server) return;
    bool scsi3 = false, ccl = false;
    check_ccl(scsi3, ccl, parser, session);
    if (ccl_required && (!scsi3 || !ccl)) {
        agent_seen = false;
        log("Command Console LUN and SCSI-3 must be enabled on X80");
        exit_unusable();
    }
}

// The server's picture of the storage: controller identity, connections and
// the replicable units.
void identify_storage(CliParser& parser, AgentSession& session) {
    if (!is_server) return;
    std::string error;
    check_firmware(error, parser, session);
    build_connection_text(parser, session, connection_text);
    if (!agent_seen) return;
    log("subsystem: " + subsystem_pair_id);
    storage_changed = true;
    build_unit_list(parser, session);
    refresh_storage("any");
}

// The server starts accepting clients; a client connects in the main loop.
std::thread start_role() {
    web_action_pending = false;
    in_refresh = false;
    if (!is_server) {
        log("we are a Client");
        return {};
    }
    log("we are a Server");
    // Before the console's threads start, which read it.
    open_run_history();
    start_console();
    report_cut_short_runs();
    refresh_job_catalog();
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.stor_selected.clear();
        current_job.unit_count = 0;
    }
    return std::thread(outer_thread);
}

// Client: connects to the server (retrying every 5 s), announces itself and
// resends a completion report that the lost link may have swallowed. False
// when a stop came first.
bool connect_client(ClientSocket& link, int& silence_counter) {
    log("trying to connect to server...");
    for (bool connected = false; !connected;) {
        if (trace_enabled) std::printf("trying to connect to server...\n");
        if (stop_requested) return false;
        connected = connect_to_server(link, server_name, trace_enabled);
        sleep_seconds(5);
    }
    server_connected = true;
    log("connected to Server");
    start_client_thread(link);
    sleep_seconds(1);

    const std::string unsent = pending_message;
    log("sending client online");
    send_node_message(link, server_name, "client online " + version_token);
    silence_counter = 0;
    sleep_seconds(2);
    pending_message = unsent;
    if (!pending_message.empty()) {
        int cursor = 0;
        std::string first;
        next_word(1, pending_message, cursor, first);
        if (first == "done") {
            log("resending previous message: " + pending_message);
            send_node_message(link, server_name, pending_message);
        }
    }
    pending_message.clear();
    return true;
}

// Server: greets every client seen since the last pass, once, then
// refreshes the storage picture once for all it greeted, and for those
// that a job's waits greeted meanwhile. The refresh asks every listed
// client for its connections and, while it waits, greets the announcements
// of further clients; another refresh follows for those. (A refresh after
// each greeting asked k clients for the k-th one: 25 clients starting
// together waited 300 round trips for the last greeting.)
void greet_clients_and_refresh() {
    for (;;) {
        const bool greeted = greet_new_clients(new_client_hosts);
        const bool greeted_while_waiting = take_greeted_while_waiting();
        if (!greeted && !greeted_while_waiting) return;
        refresh_storage("any");
    }
}

// Returns when a stop is requested, after the node link let go of its
// threads.
void main_loop(ClientSocket& link, CliParser& parser, AgentSession& session) {
    int silence_counter = 0;  // whole seconds waited without a frame
    std::chrono::milliseconds silence_rest{0};  // waited towards the next of them
    platform::PassLimit silence_limit(61);  // more than 60 s without a frame
    for (;;) {
        // Kept before the inbox is looked at: the pass's wait ends as soon as
        // a frame comes in after it.
        const std::uint64_t seen = inbox_signal.count();
        if (!is_server && !server_connected && !connect_client(link, silence_counter)) return;
        if (!is_server && server_connected && silence_limit.reached(silence_counter)) {
            log("no Ping from Server");
            link.close();
            server_connected = false;
            silence_counter = 0;
        }
        // A job that was running ended at its line first (its node link held
        // up until then): nothing runs now that needs the link.
        if (stop_requested) {
            if (is_server) stop_node_link();  // wakes the accept wait
            sleep_seconds(5);
            return;
        }
        std::string result;
        do_quillfox(result, new_client_hosts, silence_counter, parser, link, session);
        if (is_server) {
            greet_clients_and_refresh();
        } else {
            new_client_hosts.clear();
        }
        if (is_server && web_action_pending) {
            run_form_action(parser, link, session);
            silence_counter = 0;
        }
        check_external_command(silence_counter, parser, link, session);
        // A pass lasts a second at most: it ends when a frame comes in, and
        // at once while frames wait, so that each is taken as it arrives.
        if (silence_counter == 0) silence_rest = std::chrono::milliseconds(0);
        if (inbox_holds_frames()) continue;
        for (silence_rest += wait_for_frame(seen, std::chrono::seconds(1)); silence_rest >= std::chrono::seconds(1);
             silence_rest -= std::chrono::seconds(1)) {
            silence_counter += 1;
        }
    }
}

}  // namespace

void main_run() {
    report_status(ServiceState::start_pending, 0, 3000);
    version_token = version_text;
    replace_all(version_token, " ", "", 1);
    stop_requested = false;

    program_dir = program_dir_of(platform::executable_path());
    home_dir = home_dir_of(program_dir);

    platform::InstanceMarker marker;
    const std::string marker_path = program_dir + "zov.run";
    platform::InstanceMarker::Result held = platform::InstanceMarker::Result::failed;
    for (int attempt = 0; attempt < 5; ++attempt) {
        held = marker.acquire(marker_path, program_dir + "\n");
        if (held != platform::InstanceMarker::Result::failed) break;
        sleep_seconds(1);
    }
    if (held == platform::InstanceMarker::Result::held_elsewhere) {
        std::printf("ZOV already running!\n");
        std::fflush(stdout);
        return;
    }

    report_status(ServiceState::running, 0, 0);
    report_info_event("ZOV running.");
    reset_shared_state();
    trace_enabled = console_mode;
    open_run_log();
    identify_host();
    if (!read_configuration()) {
        if (!stop_requested) exit_unusable();
        // Stopped before the node had its settings: an ordinary stop.
        end_run(marker);
        return;
    }
    if (const std::string made = make_node_key_if_missing(node_key_path()); !made.empty()) log(made);
    // A quiex holding a freeze ends it when this process has gone.
    setenv("ZOV_SERVICE_PID", std::to_string(::getpid()).c_str(), 1);
    FreezeWatch freeze_watch({program_dir, [] { return !is_server && !server_connected; }, log});
    check_last_boot();
    if (update_services) update_services_file();
    host_wwids = read_host_wwids(trace_enabled);
    rebuild_mount_slots(trace_enabled);

    // The node link's socket starts unconnected ("fake" names no service);
    // a client connects it in the main loop.
    bool link_connected = false;
    ClientSocket link("", "fake", link_connected, trace_enabled, 0);
    CliParser parser(program_dir, "show this");
    AgentSession session(host_name, agent_dir, 2, trace_enabled, agent_connect_timeout);
    attach_console(link, parser, session);
    probe_agent(session);
    check_console_lun(parser, session);
    correspondent_hosts = " " + host_name + " ";
    identify_storage(parser, session);
    std::thread accepting = start_role();
    answer_cut_short_request();
    log("Ready.");
    server_connected = false;
    jobs_since_restart = 0;

    main_loop(link, parser, session);

    stop_console();
    detach_console();
    if (accepting.joinable()) accepting.join();
    if (!is_server) stop_client_thread(link);
    end_run(marker);
}

}  // namespace zov
