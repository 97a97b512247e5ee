// Process-wide state of the controller command channel.
#pragma once

#include <atomic>

namespace zov {

// Set by every command that changes the controller configuration; the script
// executor reads it to know the inventory must be refreshed, and rebuilding
// the unit list clears it.
extern std::atomic<bool> storage_changed;

// Seconds an agent reply may take before the session gives up on it
// (zov.ini "agent_reply_timeout"); whole-second, scaled like every wait.
inline constexpr int default_agent_reply_timeout = 600;
extern int agent_reply_timeout;

}  // namespace zov
