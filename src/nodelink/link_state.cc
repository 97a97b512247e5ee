#include "nodelink/link_state.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/run_state.h"
#include "platform/clock.h"
#include "text/text_utils.h"

namespace zov {

RecursiveTimedMutex node_link_mutex;
std::array<std::string, inbox_slots> inbox;
int inbox_position = 0;
platform::Signal inbox_signal;

std::mutex outbox_mutex;
std::array<std::string, outbox_slots> outbox;
int outbox_position = 0;
ManualResetEvent send_event;
platform::Signal outbox_signal;

std::atomic<int> client_count{0};

std::mutex console_lists_mutex;
std::string mount_host_options;
std::array<std::string, san_connection_slots> san_connections;

std::mutex correspondent_hosts_mutex;

int lost_node_grace = default_lost_node_grace;
std::vector<std::string> node_link_listen;

namespace {

std::map<std::string, int> live_links_by_name;  // guarded by correspondent_hosts_mutex
std::map<std::string, long> losses_by_name;      // guarded by correspondent_hosts_mutex
std::atomic<int> link_holds{0};

// With correspondent_hosts_mutex held.
bool append_correspondent(const std::string& host) {
    if (correspondent_hosts.find(" " + host + " ") != std::string::npos) return false;
    correspondent_hosts += " " + host + " ";
    replace_all(correspondent_hosts, "  ", " ", 2);
    return true;
}

}  // namespace

std::unique_lock<RecursiveTimedMutex> lock_node_link(std::chrono::milliseconds limit) {
    return std::unique_lock<RecursiveTimedMutex>(node_link_mutex, platform::limit(limit));
}

bool store_in_inbox(const std::string& body) {
    // A reader may hold the mutex for as long as a command it handles runs;
    // the frame waits in this thread (and the rest in the socket) meanwhile.
    while (!node_link_mutex.try_lock_for(platform::scaled(std::chrono::seconds(10)))) {
        if (node_link_stopping()) return false;
    }
    inbox_position = (inbox_position + 1) % inbox_slots;
    inbox[static_cast<std::size_t>(inbox_position)] = body;
    node_link_mutex.unlock();
    inbox_signal.notify();
    return true;
}

bool inbox_holds_frames() {
    auto lock = lock_node_link(std::chrono::seconds(15));
    if (!lock.owns_lock()) return false;
    return std::any_of(inbox.begin(), inbox.end(), [](const std::string& slot) { return !slot.empty(); });
}

std::chrono::milliseconds wait_for_frame(std::uint64_t seen, std::chrono::milliseconds most) {
    return platform::wait_for(inbox_signal, seen, most);
}

bool is_correspondent(const std::string& host) {
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    return correspondent_hosts.find(" " + host + " ") != std::string::npos;
}

bool add_correspondent(const std::string& host) {
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    return append_correspondent(host);
}

void count_client_link(const std::string& name, int change) {
    if (name.empty()) return;
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    int& count = live_links_by_name[name];
    count += change;
    if (change < 0) losses_by_name[name] += 1;
    if (count <= 0) live_links_by_name.erase(name);
}

bool add_live_client(const std::string& host) {
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    if (live_links_by_name.find(host) == live_links_by_name.end()) return false;
    return append_correspondent(host);
}

void remove_correspondent(const std::string& host) {
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    correspondent_hosts = " " + correspondent_hosts;
    replace_all(correspondent_hosts, " " + host + " ", " ", host.size() + 2);
    replace_all(correspondent_hosts, "  ", " ", 2);
}

std::string correspondent_hosts_copy() {
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    return correspondent_hosts;
}

long client_losses(const std::string& host) {
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    const auto found = losses_by_name.find(host);
    return found == losses_by_name.end() ? 0 : found->second;
}

NodeLinkHold::NodeLinkHold() { link_holds += 1; }
NodeLinkHold::~NodeLinkHold() { link_holds -= 1; }

bool node_link_stopping() { return stop_requested && link_holds.load() == 0; }

void reset_node_link_state() {
    {
        std::lock_guard<RecursiveTimedMutex> lock(node_link_mutex);
        for (std::string& slot : inbox) slot.clear();
        inbox_position = 0;
    }
    {
        std::lock_guard<std::mutex> lock(outbox_mutex);
        for (std::string& slot : outbox) slot.clear();
        outbox_position = 0;
        send_event.reset();
    }
    client_count = 0;
    std::lock_guard<std::mutex> lock(correspondent_hosts_mutex);
    live_links_by_name.clear();
    losses_by_name.clear();
}

}  // namespace zov
