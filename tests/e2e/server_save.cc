#include "e2e/server_save.h"

#include <cstdlib>
#include <mutex>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"

namespace zov::test {

void act_as_server(const ServerSite& site) {
    for (const auto& [key, value] : site.san_env) {
        if (key != "ZOV_SAN_DIR") setenv(key.c_str(), value.c_str(), 1);
    }
    host_name = "srv";
    program_dir = site.program_dir;
    log_path = site.log_path;
    agent_dir = site.agent_dir;
    subsystem_name = site.subsystem;
    storage_host_entry = "srv " + site.subsystem;
    is_server = true;
    ccl_required = true;  // the arrays' LUN 0 is the command console LUN
}

std::string save_job(const std::string& name, const JobDefinition& job) {
    AgentSession session(host_name, agent_dir, 2, false, 10);
    CliParser parser(program_dir, "show this");
    agent_seen = session.logged_in();
    if (!agent_seen) return "no agent session";
    build_unit_list(parser, session);
    std::string error;
    make_cloneable_list(parser, session, job.clone_unit_selected, job.clone_snap_peer, error);
    if (!error.empty()) return error;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job = job;
    }
    create_script(name, error);
    return error;
}

}  // namespace zov::test
