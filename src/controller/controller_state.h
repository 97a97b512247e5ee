// Process-wide state of the controller command channel.
#pragma once

#include <atomic>

namespace zov {

// Set by every command that changes the controller configuration; the script
// executor reads it to know the inventory must be refreshed, and rebuilding
// the unit list clears it.
extern std::atomic<bool> storage_changed;

}  // namespace zov
