// Script generation: turns the current job and the replication plan of its
// selected units into the job's script, its job file and its undo job file.
// Server main thread only.
#pragma once

#include <string>

namespace zov {

// The host connection through which the job's mount host reaches the
// subsystem ("none" when not found), fixed by the selection's validation.
extern std::string mount_connection;

// Writes the script, job file and undo job file of the plain job `name`
// ("" error on success, else "cannot create script file(s)") and refreshes
// the job catalog in every case. Only plan rows of units the job selected
// are scripted; a plan that no longer holds every selected unit, or that
// gives two of them the same free disk (the storage view was rebuilt after
// the selection was checked), writes nothing and answers "replication plan
// does not match the selection: save the job again".
void create_script(const std::string& name, std::string& error);

}  // namespace zov
