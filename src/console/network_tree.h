// The navigation tree of the console's pages: the file html/ftdata.js under
// home_dir, statements that the pages' tree script (gFld, gLnk, insFld,
// insDoc) draws: the network, the subsystem with its jobs, nodes and units,
// the tool box and help.
#pragma once

#include <string>

namespace zov {

// Rewrites ftdata.js from the storage host entry, the job catalog, the SAN
// connections and subsys_units, written beside it as ftdata.xx and renamed
// over it (no placeholder first: a page would show a tree without jobs). Names from jobs, nodes and units are escaped for the
// double-quoted strings they stand in. Main thread.
void build_network_tree();

// The whole tree text as build_network_tree writes it.
std::string network_tree_text();

}  // namespace zov
