// The console's page data: texts that the console's pages show of the live
// system, rebuilt by the storage refresh. The storage texts themselves
// (cspp, cloneable_units, under page_data_mutex) live in storage_state.h,
// since the inventory exchange below the console rewrites them.
#pragma once

#include <string>

#include "storage/storage_state.h"

namespace zov {

// Rebuilds the console's storage and SAN views ("any": from the current
// inventory, "now": retaken first). Nothing to rebuild until the console's
// pages exist.
void refresh_storage(const std::string& mode);

}  // namespace zov
