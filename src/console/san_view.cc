// The SAN connection list and the SAN view of page_data.h: every node's host
// connections, merged, each tied to the node that owns its adapter.
#include <array>
#include <cstdio>
#include <vector>

#include "console/console_text.h"
#include "console/page_data.h"
#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "scripts/command_and_response.h"
#include "scripts/inventory_exchange.h"
#include "storage/controller_identity.h"
#include "text/text_utils.h"

namespace zov {

namespace console_context {
extern ClientSocket* link;
extern CliParser* parser;
extern AgentSession* session;
}  // namespace console_context

namespace {

std::string replaced(std::string text, const std::string& find, const std::string& by) {
    replace_all(text, find, by, find.size());
    return text;
}

// The storage host entry as the eligibility run leaves it on this node.
void rewrite_storage_host_entry() {
    const std::string first = word_of(storage_host_entry, 1);
    if (first != host_name) return;
    storage_host_entry = first + " " + word_of(storage_host_entry, 2) + " " + subsystem_pair_id + " " +
                         subsystem_label + " " + firmware_support;
    to_lower(storage_host_entry);
}

bool attached() {
    return console_context::parser != nullptr && console_context::link != nullptr && console_context::session != nullptr;
}

// This node's connection text, built here.
std::string own_connection_text() {
    rewrite_storage_host_entry();
    build_connection_text(*console_context::parser, *console_context::session, connection_text);
    storage_connection_text = connection_text;
    return storage_connection_text;
}

// The connection texts of `hosts`, in their order ("" for a node that gave
// none): this node's built here, the others' asked over the node link all
// at once, so that the refresh waits as long as the slowest node, not the
// sum of them. A node that does not answer within 30 s gets its error in
// the log.
std::vector<std::string> connection_texts_of(const std::vector<std::string>& hosts) {
    std::vector<std::string> texts(hosts.size());
    storage_connection_text.clear();
    if (!attached()) return texts;
    std::vector<PeerExchange> peers;
    for (const std::string& h : hosts) {
        if (h != host_name) peers.emplace_back(h);
    }
    std::vector<std::string> answers(peers.size());
    if (!peers.empty()) {
        commands_and_responses(
            "getconnections", "connections", peers, 30,
            [&](PeerExchange& p) { answers[static_cast<std::size_t>(&p - peers.data())] = storage_connection_text; },
            *console_context::parser, *console_context::link, *console_context::session);
    }
    std::size_t asked = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (trace_enabled) std::printf("refresh_san2:%s:\n", hosts[i].c_str());
        if (hosts[i] == host_name) {
            texts[i] = own_connection_text();
            continue;
        }
        const PeerExchange& p = peers[asked];
        texts[i] = answers[asked++];
        if (!p.result.empty()) write_log(log_path, p.result);
    }
    return texts;
}

}  // namespace

void add_san_connections(const std::string& h, const std::string& text, SanEntries& entries, int& k) {
    const std::string node = word_of(text, 1);
    const std::string pair = word_of(text, 2);
    const std::string connections = replaced(word_of(text, 3), "&", " ");
    std::string adapters = replaced(word_of(text, 4), "&", " ");
    adapters = replaced(adapters, "_", " ");
    const std::vector<std::string> adapter_words = words_of(adapters);

    for (std::string e : words_of(connections)) {
        e = replaced(e, "_", " ");
        e = replaced(e, "!u!", "_");
        e = replaced(e, "!a!", "&");
        e = replaced(e, "!U!", "_");
        e = replaced(e, "!A!", "&");
        bool found = false;
        for (const std::string& entry : entries) found = found || (!entry.empty() && contains(entry, e));
        if (pair == "none") {
            for (std::size_t i = 0; i < adapter_words.size(); i += 2) {
                const std::string a = i + 1 < adapter_words.size() ? adapter_words[i + 1] : "";
                if (k < san_connection_slots) {
                    entries[static_cast<std::size_t>(k++)] = "none none none none 000 " + adapter_words[i] + " none " + h + " " + a;
                }
            }
        } else if (!found && k < san_connection_slots) {
            entries[static_cast<std::size_t>(k++)] = node + " " + pair + " " + e;
        }
    }
    if (pair == "none") return;
    for (std::size_t i = 0; i < adapter_words.size(); i += 2) {
        const std::string& w = adapter_words[i];
        const std::string a = i + 1 < adapter_words.size() ? adapter_words[i + 1] : "";
        for (std::string& entry : entries) {
            if (entry.empty() || !contains(entry, w) || words_of(entry).size() >= 8) continue;
            if (!a.empty()) entry += " " + h + " " + a;
        }
    }
}

void fill_san_owners(SanEntries& entries) {
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (entries[j].empty() || words_of(entries[j]).size() >= 8) continue;
        const std::string adapter = word_of(entries[j], 6);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i == j || entries[i].empty()) continue;
            const std::vector<std::string> other = words_of(entries[i]);
            if (other.size() >= 8 && other[5] == adapter) {
                entries[j] += " " + other[7] + " " + (other.size() >= 9 ? other[8] : "");
            }
        }
    }
}

namespace {

std::string san_view_text(const SanEntries& entries) {
    if (storage_host_entry.empty()) return "";
    const std::string id = word_of(storage_host_entry, 3);
    std::string view;
    int n = 0;
    for (const std::string& entry : entries) {
        if (entry.empty()) continue;
        const std::vector<std::string> words = words_of(entry);
        const std::string connection = words.size() >= 3 ? words[2] : "";
        std::string units;
        for (const UnitPlan& plan : unit_plans) {
            if (plan.unit_name.empty()) continue;
            if ((!connection.empty() && contains(plan.access, connection)) || plan.access == "all ") {
                if (!contains(" " + units, " " + plan.unit_name + " ")) units += plan.unit_name + " ";
            }
        }
        to_upper(units);
        trim_trailing_blanks(units);
        replace_all(units, " ", ",", 1);
        if (words.size() >= 8 && words[1] == id) {
            const std::string index = std::to_string(n++);
            view += "subsys1_node[" + index + "] = '" + words[7] + "'\n";
            view += "subsys1_ip[" + index + "] = ''\n";
            view += "subsys1_wwid[" + index + "] = '" + units + "'\n";
        }
    }
    replace_all(view, "!u!", ".", 3);
    replace_all(view, "!a!", ".", 3);
    return view;
}

}  // namespace

void refresh_san() {
    if (trace_enabled) std::printf("in refresh_san\n");
    SanEntries entries{};
    {
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        for (std::string& entry : san_connections) entry.clear();
    }
    int k = 0;
    const std::string listed = correspondent_hosts_copy();
    if (trace_enabled) std::printf("refresh_san1:%s:\n", listed.c_str());
    const std::vector<std::string> hosts = words_of(listed);
    const std::vector<std::string> texts = connection_texts_of(hosts);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (!texts[i].empty()) add_san_connections(hosts[i], texts[i], entries, k);
    }
    fill_san_owners(entries);
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (trace_enabled && !entries[j].empty()) std::printf("conn %d:%s:\n", static_cast<int>(j), entries[j].c_str());
    }
    const std::string view = san_view_text(entries);
    {
        std::lock_guard<std::mutex> lock(console_lists_mutex);
        san_connections = entries;
    }
    std::lock_guard<std::mutex> lock(page_data_mutex);
    sanv_subsys1 = view;
}

void replace_connection_names(std::string& text) {
    std::lock_guard<std::mutex> lock(console_lists_mutex);
    for (const std::string& entry : san_connections) {
        if (entry.empty()) continue;
        const std::string c = word_of(entry, 3);
        const std::string o = word_of(entry, 8);
        if (o.empty() || c.empty() || c == "none") continue;
        replace_all(text, "to:" + c + " ", "to:" + o + " ", c.size() + 4);
    }
}

}  // namespace zov
