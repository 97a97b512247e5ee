// The node link's process-wide state: the inbox that every receive thread
// fills and the main thread drains, the server's outbox with the event that
// wakes its send threads, the count of served clients, and the console lists
// that a lost client is taken out of. The run state's correspondent_hosts is
// shared with the receive threads too; its lock lives here.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "nodelink/recursive_timed_mutex.h"
#include "platform/clock.h"

namespace zov {

constexpr int inbox_slots = 100;
constexpr int outbox_slots = 100;
constexpr int max_clients = 25;
constexpr int san_connection_slots = 100;

// A manual-reset event: stays signalled until reset. Any thread.
class ManualResetEvent {
public:
    void set() { signalled_.store(true); }
    void reset() { signalled_.store(false); }
    bool is_set() const { return signalled_.load(); }

private:
    std::atomic<bool> signalled_{false};
};

// The inbox: validated frame bodies, inbox_position the slot written last.
// Writers advance the position (99 wraps to 0) and store; readers empty the
// slot they take. Both only while holding node_link_mutex, which is
// recursive because the command-and-response wait takes it again while
// handling a frame; waits of "up to N ms" use try_lock_for with the limit
// scaled by the clock (platform::scaled), as every wait of the link is.
extern RecursiveTimedMutex node_link_mutex;
// node_link_mutex taken within `limit` of system time (scaled by the clock);
// owns_lock() tells whether it was. Any thread.
std::unique_lock<RecursiveTimedMutex> lock_node_link(std::chrono::milliseconds limit);
extern std::array<std::string, inbox_slots> inbox;
extern int inbox_position;

// Moves on with every frame stored in the inbox (after the store, outside
// node_link_mutex): a wait for a frame keeps inbox_signal.count() before it
// looks at the inbox, then waits for it to move on (platform::wait_for), and
// so wakes as soon as the next frame is in.
extern platform::Signal inbox_signal;

// Waits up to `most` of system time for a frame stored after `seen` (an
// inbox_signal.count() taken before the caller last looked at the inbox);
// the system time waited. Any thread.
std::chrono::milliseconds wait_for_frame(std::uint64_t seen, std::chrono::milliseconds most);

// Whether any inbox slot holds a frame (false when node_link_mutex is not
// had within 15 s). Any thread.
bool inbox_holds_frames();

// Stores `body` in the next inbox slot (the oldest is overwritten when all
// 100 are unread). Waits for node_link_mutex as long as it takes, so a slot
// is never written unlocked; gives up only when the node link is stopping
// (node_link_stopping), and then returns false. Any thread; may be called with the mutex held.
bool store_in_inbox(const std::string& body);

// The server's outbox: unsigned bodies "sender destination text", normally
// ending in a line feed, outbox_position the slot written last. Guarded by
// outbox_mutex (post and the send threads' scans take it); send_event is
// set whenever a body is queued and reset by a send thread that finds the
// whole outbox empty, under the same lock, so no signal is lost.
extern std::mutex outbox_mutex;
extern std::array<std::string, outbox_slots> outbox;
extern int outbox_position;
extern ManualResetEvent send_event;
// Moves on with every body queued (post): the send threads wait for it.
extern platform::Signal outbox_signal;

// Server: the number of running receive threads; at most max_clients
// connections are served.
extern std::atomic<int> client_count;

// The console's mount-host option list ("<option>" + host + " " per host)
// and its SAN connection list (one host connection per entry, "" when
// free), as the node link sees them: a lost client's option and entries are
// removed by its receive thread while the console's request threads read
// them, so every access takes console_lists_mutex.
extern std::mutex console_lists_mutex;
extern std::string mount_host_options;
extern std::array<std::string, san_connection_slots> san_connections;

// correspondent_hosts (core/run_state.h) is changed by receive threads
// when a client is lost, while the main thread reads and extends it: every
// access, the main loop's included, holds correspondent_hosts_mutex or goes
// through the functions below, which take it.
extern std::mutex correspondent_hosts_mutex;

// Whether " " + host + " " occurs in correspondent_hosts.
bool is_correspondent(const std::string& host);
// Appends " " + host + " " unless the host is listed, then makes every double
// blank one; true when it was added.
bool add_correspondent(const std::string& host);

// Server: the receive threads count the live links of each client name
// (`change` +1 when a proved link takes the name, -1 when it ends or takes
// another). A link's count goes down before its client is taken off the
// lists, so a client lost before the main loop handled its announcement
// is never listed afterwards.
void count_client_link(const std::string& name, int change);
// The main loop's add_correspondent on the server: only a host that has a
// live link is listed; true when it was added.
bool add_live_client(const std::string& host);
// Takes `host` out: one more blank in front of the list, " " + host + " "
// replaced by " ", then every double blank by one.
void remove_correspondent(const std::string& host);
// A copy of the whole list.
std::string correspondent_hosts_copy();

// Server: how many live links of `host` have ended since start-up (lost,
// cut off for a newer one, or renamed). A wait for a node's report sees
// from a change that the node went away, even when it is back already.
long client_losses(const std::string& host);

// Seconds that a node lost during a wait for its report has to come back
// and report before the wait fails (zov.ini "lost_node_grace").
inline constexpr int default_lost_node_grace = 60;
extern int lost_node_grace;

// The local IPv4 addresses the server's node link listens on, in dotted
// form (zov.ini "node_link_listen ADDRESS ..."); none: every address. At
// most max_listen_addresses. Set at start-up, before outer_thread runs.
inline constexpr int max_listen_addresses = 16;
extern std::vector<std::string> node_link_listen;

// A job that runs when a stop is requested still needs the node link: it
// ends at its line, and may have to resume an application on another node
// first. While a NodeLinkHold exists the link's threads keep running through
// a stop request; they end once the last hold is gone. Main thread.
class NodeLinkHold {
public:
    NodeLinkHold();
    ~NodeLinkHold();
    NodeLinkHold(const NodeLinkHold&) = delete;
    NodeLinkHold& operator=(const NodeLinkHold&) = delete;
};

// Whether the node link's threads are to end: a stop was requested and no
// NodeLinkHold keeps the link up. Any thread.
bool node_link_stopping();

// Empties the inbox and outbox, sets both positions to 0, resets send_event,
// client_count, the live link counts and the loss counts. Start-up only,
// before any node-link thread runs.
void reset_node_link_state();

}  // namespace zov
