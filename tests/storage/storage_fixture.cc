#include "storage/storage_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "controller/controller_state.h"
#include "core/run_state.h"
#include "storage/storage_state.h"

namespace zov::test {

bool StorageHost::start(const std::string& scenario, const std::string& subsystem) {
    const std::string text = read_file(std::string(ZOV_SOURCE_DIR) + "/tests/storage/scenarios/" + scenario);
    if (text.empty()) {
        ADD_FAILURE() << "no scenario " << scenario;
        return false;
    }
    return start_text(text, subsystem);
}

bool StorageHost::start_text(const std::string& text, const std::string& subsystem) {
    session.reset();
    san.reset();
    const std::string home = dir / std::to_string(++starts);
    std::filesystem::create_directories(home + "/bin");
    std::filesystem::copy_file(std::string(ZOV_SOURCE_DIR) + "/data/shoThisRules.txt", home + "/bin/shoThisRules.txt");
    san = std::make_unique<SimulatedSan>(home, text, std::vector<std::string>{"stor1"});
    if (!san->start()) {
        ADD_FAILURE() << san->output();
        return false;
    }
    // ZOV_SAN_DIR stays unset: this process is the storage host, not a simulated one.
    for (const auto& [name, value] : san->env()) {
        if (name != "ZOV_SAN_DIR") setenv(name.c_str(), value.c_str(), 1);
    }
    host_name = "stor1";
    log_path = home + "/zov1.log";
    program_dir = home + "/bin/";
    subsystem_name = subsystem;
    storage_host_entry = "stor1 " + subsystem;
    trace_enabled = false;
    allow_firmware.clear();
    allow_support.clear();
    ccl_required = false;
    multibus = false;
    host_wwids = "10000000c920a7db_ScsiP0:&";
    storage_changed = false;
    session = std::make_unique<AgentSession>(host_name, san->agent_dir(), 2, false, 5);
    parser = std::make_unique<CliParser>(program_dir, "show this");
    agent_seen = session->logged_in();
    if (!agent_seen) ADD_FAILURE() << "no login to the agent: " << san->output();
    return agent_seen;
}

void StorageHost::TearDown() {
    session.reset();
    san.reset();
    for (const char* name : {"ZOV_SERVICES_FILE", "ZOV_HOSTS_FILE", "ZOV_TIME_SCALE"}) unsetenv(name);
    agent_seen = false;
    log_path.clear();
}

int StorageHost::unit_row(const std::string& name) const {
    for (int u = 0; u < max_units; ++u) {
        if (parser->units[static_cast<std::size_t>(u)].name == name) return u;
    }
    return -1;
}

}  // namespace zov::test
