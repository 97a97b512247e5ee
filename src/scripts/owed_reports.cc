#include "scripts/owed_reports.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "platform/clock.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

// Per node, the command words of the reports it owes, oldest first.
std::map<std::string, std::vector<std::string>> owed;

std::string lower(std::string text) {
    to_lower(text);
    return text;
}

// Takes owed reports of `host` out of the inbox; true when none is owed any more.
bool take_from_inbox(const std::string& host) {
    auto lock = lock_node_link(std::chrono::seconds(15));
    if (!lock.owns_lock()) return false;
    for (std::string& message : inbox) {
        if (message.empty()) continue;
        const std::string text = lower(message);
        if (nth_word(text, 1) != host || nth_word(text, 2) != host_name || nth_word(text, 3) != "done") continue;
        if (!pay_owed_report(host, nth_word(text, 4))) continue;
        write_log(log_path, "late report of an earlier command taken: " + text.substr(0, text.find('\n')));
        message.clear();
    }
    return !owes_reports(host);
}

}  // namespace

void owe_report(const std::string& host, const std::string& command) {
    owed[lower(host)].push_back(lower(command));
}

bool pay_owed_report(const std::string& host, const std::string& command) {
    auto found = owed.find(lower(host));
    if (found == owed.end()) return false;
    std::vector<std::string>& words = found->second;
    for (auto word = words.begin(); word != words.end(); ++word) {
        if (*word != lower(command)) continue;
        words.erase(word);
        if (words.empty()) owed.erase(found);
        return true;
    }
    return false;
}

bool owes_reports(const std::string& host) { return owed.count(lower(host)) > 0; }

void await_owed_reports(const std::string& host, int polls) {
    const std::string node = lower(host);
    if (!owes_reports(node)) return;
    write_log(log_path, "waiting for " + node + " to report its earlier commands");
    // Each poll ends as soon as a frame comes in; the polls are seconds waited.
    platform::WaitLimit limit(polls);
    while (!limit.reached() && !stop_requested && !abort_requested) {
        const std::uint64_t seen = inbox_signal.count();
        if (take_from_inbox(node)) return;
        limit.add(wait_for_frame(seen, std::chrono::seconds(1)));
    }
    if (take_from_inbox(node) || stop_requested || abort_requested) return;
    std::string words;
    for (const std::string& word : owed[node]) words += " " + word;
    write_log(log_path, node + " did not report its earlier" + words + ": going on");
    owed.erase(node);
}

void forget_owed_reports() { owed.clear(); }

}  // namespace zov
