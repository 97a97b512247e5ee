#include "service/main_run.h"

#include <cstdio>
#include <cstdlib>

#include "console/form_actions.h"
#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "nodelink/client_socket.h"
#include "platform/host.h"
#include "platform/instance_marker.h"
#include "service/configuration.h"
#include "service/external_command.h"
#include "service/log.h"
#include "service/run_records.h"
#include "service/run_state.h"
#include "service/service_entry.h"
#include "controller/controller_state.h"
#include "jobs/job_catalog.h"
#include "jobs/job_state.h"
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

// Ends the process as the service always has for an unusable node: no
// stopped report, the marker released with the process.
[[noreturn]] void exit_unusable() {
    std::fflush(nullptr);
    std::exit(1);
}

// The state shared with the console and the script interpreter starts clean.
void reset_shared_state() {
    new_client_hosts.clear();
    pending_message.clear();
}

void open_run_log() {
    std::string run;
    next_run_number("zov", run);
    log_path = home_dir + "log/" + run + ".log";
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
}

void start_role() {
    web_action_pending = false;
    in_refresh = false;
    if (is_server) {
        log("we are a Server");
        refresh_job_catalog();
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.stor_selected.clear();
        current_job.unit_count = 0;
    } else {
        log("we are a Client");
    }
}

// Returns after the socket library has let go of every blocked thread.
void main_loop() {
    int silence_counter = 0;
    for (;;) {
        if (stop_requested) {
            sleep_seconds(5);
            return;
        }
        if (is_server) {
            new_client_hosts.clear();
            if (web_action_pending) {
                run_form_action();
                silence_counter = 0;
            }
        } else {
            new_client_hosts.clear();
        }
        check_external_command(silence_counter);
        sleep_seconds(1);
        silence_counter += 1;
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
    if (!read_configuration()) exit_unusable();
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
    probe_agent(session);
    check_console_lun(parser, session);
    correspondent_hosts = " " + host_name + " ";
    identify_storage(parser, session);
    start_role();
    log("Ready.");
    server_connected = false;

    main_loop();

    log("ZOV exiting");
    marker.release();
    report_status(ServiceState::stopped, 0, 10000);
}

}  // namespace zov
