// Platform settings, read from the environment once per process. They choose
// between the Linux facilities and the simulated SAN, and let tests shorten
// waits and run side by side on their own ports and files.
#pragma once

#include <string>

namespace zov::platform {

// ZOV_SAN_DIR: when set, the simulated SAN in that directory stands in for
// the devices, adapters, System log and agent; "" on a real host.
std::string san_dir();

// ZOV_SYSFS_ROOT: where the Linux disks' sysfs tree lies (default /sys); a
// Linux host of the simulated SAN uses its own tree unless this names one.
// sysfs_root_setting() is the variable as set ("" when not).
std::string sysfs_root();
std::string sysfs_root_setting();

// ZOV_MOUNT_ROOT: where the Linux drive letters' mount points lie, in
// place of zov.ini's mount_root ("" when not set; platform/linux_mounts.h).
std::string mount_root_setting();

// ZOV_TIME_SCALE: factor on every whole-second wait (default 1; tests use a
// small value). Values that are not positive numbers count as 1.
double time_scale();

// ZOV_LIMIT_FLOOR_MS: the shortest real time that a scaled time limit of
// the system lasts (see clock.h `limit`); default 0. Tests set it, so that
// a hundredfold shortened handshake still outlasts a loaded machine's
// delays; production never does.
int limit_floor_ms();

// ZOV_SERVICES_FILE: the services database (default /etc/services).
std::string services_file();

// ZOV_HOSTS_FILE: host names looked up before the system resolver ("" none).
std::string hosts_file();

// ZOV_NODE_PORT: the server's node-link listening port (default 4990).
int node_port();

// ZOV_HTTP_ADDRESS / ZOV_HTTP_PORT: where the console listens.
std::string http_address();
int http_port();

// ZOV_UNIT_DIR: where "zov install" writes the systemd unit.
std::string unit_dir();

// ZOV_AGENT_PADDING: the printable character that pads the agent login
// digest's block; the agent and the service must agree (default '*').
char agent_digest_padding();

// ZOV_HOST_NAME: this node's host name in place of the system's ("" none).
std::string host_name_override();

}  // namespace zov::platform
