#include "nodelink/client_greeting.h"

#include <chrono>
#include <cstdio>

#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "nodelink/server_threads.h"
#include "text/text_utils.h"

namespace zov {

namespace {

bool greeted_while_waiting = false;  // main thread

}  // namespace

bool greet_new_clients(std::string& hosts) {
    const std::string storage_host = nth_word(storage_host_entry, 1);
    const std::string storage_subsystem = nth_word(storage_host_entry, 2);
    std::string listed;
    listed.swap(hosts);
    bool greeted = false;
    int cursor = 0;
    std::string host;
    for (next_word(1, listed, cursor, host); cursor != -1; next_word(1, listed, cursor, host)) {
        if (!add_live_client(host)) continue;  // listed, or its link is gone already
        if (trace_enabled) std::printf("new correspondent host:%s:\n", correspondent_hosts_copy().c_str());
        std::string greeting = "clientstart " + version_token + " ";
        if (host == storage_host) greeting += storage_subsystem;
        post_to_client(host, greeting);
        greeted = true;
    }
    return greeted;
}

void note_waiting_announcements(std::string& hosts) {
    auto lock = lock_node_link(std::chrono::milliseconds(1500));
    if (!lock.owns_lock()) return;
    for (const std::string& frame : inbox) {
        if (frame.empty()) continue;
        std::string lower = frame;
        to_lower(lower);
        if (nth_word(lower, 3) != "client") continue;
        const std::string sender = nth_word(lower, 1);
        if (sender.empty() || sender == host_name || is_correspondent(sender)) continue;
        if ((" " + hosts).find(" " + sender + " ") == std::string::npos) hosts += sender + " ";
    }
}

void greet_returning_clients() {
    if (!is_server) return;
    note_waiting_announcements(new_client_hosts);
    if (!new_client_hosts.empty() && greet_new_clients(new_client_hosts)) greeted_while_waiting = true;
}

bool take_greeted_while_waiting() {
    const bool greeted = greeted_while_waiting;
    greeted_while_waiting = false;
    return greeted;
}

}  // namespace zov
