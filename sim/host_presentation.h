// What the array presents to the hosts' adapters, written for the simulated
// hosts (SAN/presented, platform/sim_devices.h) after every change of the
// array; a host sees it at its next bus rescan.
#pragma once

#include <string>

#include "array_model.h"

namespace zov::sim {

// "" or the failure.
std::string write_host_presentation(const std::string& san, const Subsystem& subsystem);

}  // namespace zov::sim
