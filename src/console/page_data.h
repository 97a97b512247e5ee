// The console's page data: texts that the console's pages show of the live
// system, rebuilt by the storage refresh. The console's request threads read
// them while the main thread rewrites them, so every access holds
// page_data_mutex.
#pragma once

#include <mutex>
#include <string>

namespace zov {

extern std::mutex page_data_mutex;
extern std::string cspp;             // the storage host's firmware support word
extern std::string cloneable_units;  // units replicable by some method, with tags

// Rebuilds the console's storage and SAN views ("any": from the current
// inventory, "now": retaken first). Nothing to rebuild until the console's
// pages exist.
void refresh_storage(const std::string& mode);

}  // namespace zov
