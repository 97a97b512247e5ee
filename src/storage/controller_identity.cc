#include "storage/controller_identity.h"

#include <cstdio>

#include "controller/cli_command.h"
#include "core/log.h"
#include "core/run_state.h"
#include "platform/fc_adapters.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

void log(const std::string& text) { write_log(log_path, text); }

std::string lower(std::string text) {
    to_lower(text);
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The version text begins with "ver" + letter for a snapshot-capable family.
bool snapshot_capable(const std::string& version, const char* first, const char* second) {
    std::size_t at = version.find(first);
    if (at == std::string::npos) at = version.find(second);
    return at == 0;
}

}  // namespace

void check_firmware(std::string& error, CliParser& parser, AgentSession& session) {
    subsystem_pair_id = "none";
    subsystem_label = "none";
    firmware_support = "none";
    multibus = false;
    error.clear();
    if (!agent_seen) return;

    std::string answer;
    run_cli_command(parser, session, "show this", answer, error);
    if (!error.empty()) {
        log("first Agent command: " + answer);
        return;
    }
    const std::string serial = word_before(answer, "Software");
    multibus = contains(lower(answer), "multibus");

    const std::string version = parser.firmware_version;
    firmware_family = version.substr(0, 3);
    const std::string label_version = version.substr(0, 4);
    if (trace_enabled) std::printf("FWVersion:%s:\n", version.c_str());
    parser.firmware_selector = "KCF8.5";

    std::string family = version;
    replace_all(family, "V85", "ver", 3);
    replace_all(family, "V86", "ver", 3);
    if (!allow_firmware.empty()) replace_all(family, allow_firmware, "ver", allow_firmware.size());
    if (family.rfind("ver", 0) == 0) {
        firmware_support = "clone";
    } else {
        if (trace_enabled) std::printf("*** unsupported firmware version!\n");
        agent_seen = false;
    }
    if (snapshot_capable(family, "verS", "verQ")) firmware_support = "clone_snap";
    if (snapshot_capable(family, "verP", "verR")) firmware_support = "clone_snap";
    if (!allow_support.empty()) firmware_support = allow_support;
    log("firmware support: " + firmware_support);

    run_cli_command(parser, session, "show other", answer, error);
    if (error == "6070") error.clear();
    const std::string other_serial = error.empty() ? word_before(answer, "Software") : "";
    subsystem_pair_id = ordered_concat(serial, other_serial);
    if (trace_enabled) std::printf("serial2:%s:\n", other_serial.c_str());
    subsystem_label = "SN:" + serial;
    if (!other_serial.empty()) subsystem_label += "&-&SN:" + other_serial;
    subsystem_label += "_RQX&-&" + label_version;
}

void check_ccl(bool& scsi3, bool& ccl, CliParser& parser, AgentSession& session) {
    scsi3 = false;
    ccl = false;
    if (!agent_seen) return;
    std::string answer, error;
    run_cli_command(parser, session, "show this", answer, error);
    if (!error.empty()) log("error while checking CCL state: " + answer);
    const std::string text = lower(answer);
    ccl = !contains(text, "console lun is disabled");
    scsi3 = contains(text, "scsi-3") && !contains(text, "scsi-2");
    log(std::string("SCSI-3:") + (scsi3 ? "yes" : "no") + ", CCL:" + (ccl ? "yes" : "no"));
    if (scsi3 && ccl) ccl_required = true;
}

void build_connection_text(CliParser& parser, AgentSession& session, std::string& text) {
    text = host_name;
    if (agent_seen) {
        text += " " + subsystem_pair_id + " ";
        for (ConnectionRow& row : parser.connections) row.Status.clear();
        std::string answer, error;
        run_cli_command(parser, session, "show conn", answer, error);
        if (error.empty()) {
            for (const ConnectionRow& row : parser.connections) {
                if (!contains(row.Status, "OL")) continue;
                std::string os = row.OS;
                replace_all(os, "_", ".", 1);
                std::string adapter = row.AdapterId;
                replace_all(adapter, "-", "", 1);
                char offset[16];
                std::snprintf(offset, sizeof offset, "%03d", row.Offset);
                const std::string controller = row.Controller.substr(0, 1);
                text += row.Name + "_" + os + "_" + offset + "_" + adapter + "_" + lower(controller) + "&";
            }
        }
    }
    if (text == host_name) text += " none none_none_000_0_none";
    text += " " + host_wwids;
    to_lower(text);
    if (trace_enabled) std::printf("conn_info:%s:\n", text.c_str());
}

std::string read_host_wwids(bool verbose) {
    if (verbose) std::printf("Locating Fibre Channel adapters ");
    const std::vector<platform::FcAdapter> adapters = platform::list_fc_adapters();
    if (verbose && adapters.empty()) std::printf("No adapters found\n");
    std::string wwids;
    for (const platform::FcAdapter& adapter : adapters) {
        if (verbose) std::printf("Found adapter %s\n", adapter.name.c_str());
        if (contains(wwids, adapter.wwid)) continue;
        wwids += adapter.wwid + "_" + adapter.name + "&";
        if (verbose) std::printf("WWID: %s\n", adapter.wwid.c_str());
    }
    return wwids.empty() ? "none_0" : wwids;
}

}  // namespace zov
