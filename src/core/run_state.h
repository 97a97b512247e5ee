// Process-wide run state of the service and the configuration read from
// zov.ini. Set during start-up on the main thread, before any other thread
// starts, unless marked otherwise; flags that one thread writes while others
// poll them are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zov {

inline const std::string version_text = "V1.1a (60)";
extern std::string version_token;  // version_text without blanks, sent to peers

extern std::string program_dir;  // the executable's directory, with a trailing "/"
extern std::string home_dir;     // program_dir without "bin/": holds "log/"
extern std::string log_path;     // this run's log file
extern std::string host_name;    // this node, lower case

extern bool console_mode;   // started with "verbose": no service manager
extern std::atomic<bool> trace_enabled;  // diagnostic lines on the console (console mode only)
extern bool os_is_nt5;
extern bool agent_seen;      // the storage agent logged us in and is used here
extern std::string host_wwids;

extern std::atomic<bool> stop_requested;
// The answer of a command or wait that a stop request ended.
inline const std::string stopping_answer = "service stopping";
extern std::atomic<bool> server_connected;    // client: the link to the server is up
extern std::atomic<bool> web_action_pending;  // server: a console action waits for the main loop
extern std::atomic<bool> in_refresh;          // the console's network tree is being rebuilt

// Server: " host1 host2 ... " of announced nodes. The main thread extends
// it and the server's receive threads take lost clients out of it: every
// access holds correspondent_hosts_mutex or goes through the functions of
// nodelink/link_state.h that take it.
extern std::string correspondent_hosts;
// Main thread only.
extern std::string new_client_hosts;  // server: "host " per client seen since the last pass
extern std::string pending_message;   // client: last text handed to the link for sending

// The host's last boot, from the System log: seconds since 1970 UTC (0 when
// unknown) and its local time in asctime form with a line feed ("" unknown).
extern std::int64_t last_boot_time;
extern std::string last_boot_text;

// Configuration (zov.ini).
extern std::string server_name;
extern bool is_server;
extern std::string storage_host_entry;  // "host subsystem"; on a client its own name
extern std::string subsystem_name;      // the subsystem's name at the agent, on the storage host
extern std::string agent_dir;
extern int agent_connect_timeout;  // seconds
extern bool ccl_required;
extern std::string isapi_name;
extern bool prefer_this;
extern bool snap_show;
extern int max_lun;
extern int max_harddisk_volume;
extern std::string allow_firmware;
extern std::string allow_support;
extern std::string snapset_prefer;
extern std::string tervan_home_url;
extern std::string fabrix_home_url;
extern bool update_services;

}  // namespace zov
