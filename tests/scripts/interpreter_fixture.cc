#include "interpreter_fixture.h"

#include <filesystem>
#include <sstream>

#include "core/run_state.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "scripts/script_interpreter.h"
#include "scripts/script_state.h"
#include "text/text_utils.h"

namespace zov::test {

void ScriptServer::SetUp() {
    platform::set_clock(&clock);
    program_dir_ = dir.path() + "/bin/";
    std::filesystem::create_directories(program_dir_ + "jobs");
    program_dir = program_dir_;
    log_path = dir / "zov1.log";
    host_name = "srv";
    is_server = true;
    trace_enabled = false;
    agent_seen = false;
    os_is_nt5 = false;
    prefer_this = snap_show = false;
    correspondent_hosts = " ";
    jobs_since_restart = 0;
    script_state = 0;
    abort_requested = false;
    stop_requested = false;
    early_resume = true;
    reset_node_link_state();
    bool connected = false;
    link = std::make_unique<ClientSocket>("", "fake", connected, false, 1);
    parser = std::make_unique<CliParser>(program_dir_, "show this");
    session = std::make_unique<AgentSession>(host_name, "", 2, false, 1);
}

void ScriptServer::TearDown() {
    session.reset();
    link.reset();
    platform::set_clock(nullptr);
    log_path.clear();
}

JobDefinition ScriptServer::job_of(int units) {
    JobDefinition job;
    job.owner = job.drive_letters = job.pre_selected = job.post_selected = "None";
    job.mount_selected = job.bu_app_name = "None";
    job.clone_snap_peer = "clone";
    job.stor_selected = "stor1";
    for (int i = 1; i <= units; ++i) job.clone_unit_selected += "D" + std::to_string(i) + "(bcv) ";
    job.unit_count = units;
    return job;
}

void ScriptServer::write_job(const std::string& job, const JobDefinition& definition, const std::string& script) {
    write_file(jobs(job + ".zoj"), job_file_text(definition));
    write_file(jobs(job + ".zov"), script);
}

std::string ScriptServer::run(const std::string& job) {
    std::string answer = "unset";
    do_script(job, "", answer, *link, *parser, *session);
    return answer;
}

std::string ScriptServer::executed() const {
    std::istringstream in(log());
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("executing: ");
        if (at == std::string::npos) continue;
        std::string text = line.substr(at + 11);
        trim_trailing_blanks(text);
        lines += text + "\n";
    }
    return lines;
}

}  // namespace zov::test
