// What the array presents to the hosts' adapters, written for the simulated
// hosts (SAN/presented, platform/sim_devices.h) after every change of the
// array; a host sees it at its next bus rescan.
#pragma once

#include <string>
#include <vector>

#include "array_model.h"
#include "platform/sim_devices.h"

namespace zov::sim {

// What each host adapter finds at its next bus rescan: the units of the
// fabric, then every online connection's command console LUN.
std::vector<platform::PresentedUnit> host_presentation(const Subsystem& subsystem);

// "" or the failure.
std::string write_host_presentation(const std::string& san, const Subsystem& subsystem);

}  // namespace zov::sim
