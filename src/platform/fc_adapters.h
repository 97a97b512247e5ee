// The host's Fibre Channel adapters and their world-wide port names: from
// SYSFS_ROOT/class/fc_host on Linux (ZOV_SYSFS_ROOT, default /sys), from
// the simulated host's adapter list in simulation (platform/sim_host.h).
#pragma once

#include <string>
#include <vector>

namespace zov::platform {

struct FcAdapter {
    std::string wwid;  // 16 lower-case hexadecimal digits
    std::string name;  // the adapter's name ("host3", "lp0", ...)
};

// At most 8 adapters, in the system's order; empty when there are none.
std::vector<FcAdapter> list_fc_adapters();

}  // namespace zov::platform
