#include "scripts/inventory_exchange.h"

#include <cstdio>
#include <cstdlib>

#include "controller/controller_state.h"
#include "core/run_state.h"
#include "nodelink/client_link.h"
#include "scripts/command_executor.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "text/text_utils.h"

namespace zov {

std::string storage_connection_text;

namespace {

const char* const type_words[] = {"unk", "jbo", "mir", "str", "stm", "rai", "con"};

std::string with(std::string text, const std::string& find, const std::string& replacement) {
    replace_all(text, find, replacement, find.size());
    return text;
}

int type_of(const std::string& word) {
    for (int type = 0; type < 7; ++type) {
        if (word == type_words[type]) return type;
    }
    return 0;
}

// Splits a record at its "&"s; empty fields stay.
std::vector<std::string> fields_of(const std::string& record) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = record.find('&', start);
        fields.push_back(record.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

}  // namespace

std::string encode_plan_record(int row, const UnitPlan& plan) {
    const int type = plan.container_type >= 0 && plan.container_type < 7 ? plan.container_type : 0;
    return std::to_string(row) + "&" + plan.unit_name + "&" +
           (plan.reason_tags.empty() ? "()" : plan.reason_tags) + "&" + type_words[type] + "&" +
           std::to_string(plan.size) + "&" + with(plan.access, " ", "__") + "&" +
           std::to_string(plan.online_this) + "&" + with(plan.members, " ", "_") + "&" +
           with(plan.member_text, " ", "_") + "&" + with(plan.target_disks, " ", "_");
}

bool decode_plan_record(const std::string& record, int& row, UnitPlan& plan) {
    const std::vector<std::string> fields = fields_of(record);
    if (fields.size() < 10) return false;
    char* end = nullptr;
    const long index = std::strtol(fields[0].c_str(), &end, 10);
    if (fields[0].empty() || *end != '\0' || index < 0 || index >= max_units) return false;
    row = static_cast<int>(index);
    plan = UnitPlan{};
    plan.unit_name = fields[1];
    plan.reason_tags = fields[2] == "()" ? "" : fields[2];
    plan.container_type = type_of(fields[3]);
    plan.size = std::atoll(fields[4].c_str());
    plan.access = with(fields[5], "__", " ");
    plan.online_this = std::atoi(fields[6].c_str());
    plan.members = with(fields[7], "_", " ");
    plan.member_text = with(fields[8], "_", " ");
    plan.target_disks = with(fields[9], "_", " ");
    return true;
}

std::string cloneable_message() {
    std::string text = subsystem_pair_id + " " + subsystem_label + (ccl_required ? "&-&ccl" : "") + " " +
                       firmware_support + " ";
    for (int row = 0; row < max_units; ++row) {
        const UnitPlan& plan = unit_plans[static_cast<std::size_t>(row)];
        if (!plan.unit_name.empty()) text += encode_plan_record(row, plan) + " ";
    }
    return text;
}

void do_getconnections(const std::string& origin, ClientSocket& link, CliParser& parser, AgentSession& session,
                       int& reply_kind, std::string& answer) {
    build_connection_text(parser, session, connection_text);
    if (origin == host_name) {
        reply_kind = reply_nothing;
        return;
    }
    reply_kind = reply_sent;
    send_node_message(link, origin,
                      answer.empty() ? "connections ok " + connection_text : "connections failure " + answer);
}

void do_connections(const std::string& status, const std::string& rest, std::string& answer) {
    storage_connection_text.clear();
    if (status == "ok") storage_connection_text = rest;
    if (status == "failure") answer = rest;
}

void do_getcloneable(const std::string& origin, const std::string& mode, const std::string& method,
                     const std::string& units, ClientSocket& link, CliParser& parser, AgentSession& session,
                     int& reply_kind, std::string& answer) {
    check_firmware(answer, parser, session);
    if (agent_seen) {
        if ((mode == "any" && storage_changed) || mode == "now") build_unit_list(parser, session);
        if (mode == "list") make_cloneable_list(parser, session, units, method, answer);
    }
    if (origin == host_name) {
        reply_kind = reply_nothing;
        return;
    }
    reply_kind = reply_sent;
    std::string reply = "cloneable none";
    if (agent_seen) reply = answer.empty() ? "cloneable ok " + cloneable_message() : "cloneable failure " + answer;
    send_node_message(link, origin, reply);
}

void do_cloneable(const std::string& line, std::string& answer) {
    int cursor = 0;
    std::string word;
    next_word(3, line, cursor, word);  // past origin and target: the command word
    std::string status;
    next_word(1, line, cursor, status);

    subsys_units.clear();
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        cloneable_units.clear();
    }
    for (UnitPlan& plan : unit_plans) {
        plan.unit_name.clear();
        plan.reason_tags.clear();
        plan.container_type = 0;
        plan.size = 0;
    }
    if (status == "failure") {
        rest_of_line(line, cursor, answer);
        trim_trailing_blanks(answer);
        return;
    }
    if (status != "ok") return;

    std::string pair_id, label, support;
    next_word(1, line, cursor, pair_id);
    next_word(1, line, cursor, label);
    next_word(1, line, cursor, support);
    if (label.find("&-&ccl") != std::string::npos) {
        ccl_required = true;
        replace_all(label, "&-&ccl", "", 6);
    }
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        cspp = support;
    }
    int entry_cursor = 0;
    std::string host, subsystem;
    next_word(1, storage_host_entry, entry_cursor, host);
    next_word(1, storage_host_entry, entry_cursor, subsystem);
    storage_host_entry = host + " " + subsystem + " " + pair_id + " " + label + " " + support;

    for (next_word(1, line, cursor, word); cursor != -1; next_word(1, line, cursor, word)) {
        int row = 0;
        UnitPlan plan;
        if (!decode_plan_record(word, row, plan)) continue;
        subsys_units += plan.unit_name + plan.reason_tags + " ";
        unit_plans[static_cast<std::size_t>(row)] = plan;
    }
    if (trace_enabled) std::printf("\nsubsys_units:%s:\n", subsys_units.c_str());
}

}  // namespace zov
