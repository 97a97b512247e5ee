// The console's Save, done in the test process on a server node's array
// and jobs directory: the storage picture and the cloneable list of the
// job's units as the console builds them, the job made current and its
// script written, so that a real server can then run the job as saved.
#pragma once

#include <map>
#include <string>

#include "jobs/job_definition.h"

namespace zov::test {

struct ServerSite {
    std::string program_dir;  // the server's bin directory, ending in "/"
    std::string agent_dir;    // the simulated agent's
    std::string subsystem;    // the server's storage subsystem ("sub5")
    std::string log_path;     // where the Save's own lines go
    std::map<std::string, std::string> san_env;  // the simulated SAN's environment
};

// Sets the run state of a server that is its own storage host on `site`
// (is_server, host_name "srv", the subsystem), as the Save needs it.
void act_as_server(const ServerSite& site);

// Saves `job` as NAME on the server of act_as_server (called first): ""
// when its script was written, else why not.
std::string save_job(const std::string& name, const JobDefinition& job);

}  // namespace zov::test
