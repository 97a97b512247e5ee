// Script generation: turns the current job and the replication plan of its
// selected units into the job's script, its job file and its undo job file.
// Server main thread only.
#pragma once

#include <string>

namespace zov {

// Writes the script, job file and undo job file of the plain job `name`
// ("" error on success, else "cannot create script file(s)") and refreshes
// the job catalog in every case.
void create_script(const std::string& name, std::string& error);

}  // namespace zov
