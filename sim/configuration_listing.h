// The whole configuration of the simulated subsystem as text, in an order
// that depends only on what is configured (not on the order things were
// made), so that two states can be compared: controllers, then disks,
// storagesets, units and connections each by name. Mirrorset members are
// listed by name too (a member that was split off and put back is the same
// configuration); stripeset, raidset and concatset members keep their order.
// Data images, copy start times, the reconstruction rate and injected faults
// are not configuration and are left out, and so is whether a disk was
// initialized unless a unit uses it directly: a storageset's members count
// by the storageset's initialization, and an init only prepares a free disk
// for its next use (a disk that a deleted storageset gives back is free like
// any other).
#pragma once

#include <string>

#include "array_model.h"

namespace zov::sim {

std::string configuration_listing(Subsystem subsystem);

}  // namespace zov::sim
