// Script generation: turns the current job and the replication plan of its
// selected units into the job's script, its job file and its undo job file.
// Server main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "jobs/job_definition.h"

namespace zov {

// The host connection through which the job's mount host reaches the
// subsystem ("none" when not found), fixed by the selection's validation.
extern std::string mount_connection;

// Plans the selected `units` for `method` afresh, as the selection's check
// does (the storage host reserves their disks together); handed over by the
// console at start-up. A storage refresh after the check replans every unit
// on its own, giving two selected units the same free disk, so the script
// is made from a plan taken right before it. Unset (no console), the plan
// the last check left is used.
extern std::function<void(const std::string& method, const std::string& units)> plan_selection;

// The longest script line the interpreter takes as one line.
constexpr std::size_t max_script_line = 254;

// Writes the script, job file and undo job file of the plain job `name`
// ("" error on success, else "cannot create script file(s)", or "cannot
// write zov.seq" when the run counter cannot record the script's container
// names, which then writes nothing) and refreshes the job catalog in every
// case. zov.seq is written once for all of the script's names, before the
// script. Only plan rows of units the job selected are scripted; a plan
// that no longer holds every selected unit, or that gives two of them the
// same free disk (the storage view was rebuilt after the selection was
// checked), writes nothing and answers "replication plan does not match the
// selection: save the job again". Nothing is written either, and the answer
// says why, when a replica finds no free unit number or a line of the
// script would be longer than max_script_line.
void create_script(const std::string& name, std::string& error);

// "" when every unit `job` selects (as planned now) finds a free unit number
// for its replica in the job's range; otherwise the console's refusal.
std::string check_replica_numbers(JobDefinition job);

}  // namespace zov
