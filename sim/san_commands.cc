#include "san_commands.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "agent_server.h"
#include "block_layout.h"
#include "configuration_listing.h"
#include "controller_cli.h"
#include "host_view.h"
#include "image_home.h"
#include "image_store.h"
#include "linux_host.h"
#include "linux_host_watch.h"
#include "platform/services_db.h"
#include "platform/settings.h"
#include "scenario.h"
#include "state_store.h"

namespace zov::sim {

namespace {

double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The injected faults that have not fired as often as they were told to,
// one line each in the order they are tried: kind, prefix (quoted), the
// error's code, how often more ("always" for good) and the matching
// requests it still lets pass ("after=N"). Empty when none is left.
std::string pending_faults(const Subsystem& s) {
    std::string text;
    for (const Fault& f : s.faults) {
        text += f.kind + " \"" + f.prefix + "\"";
        if (f.kind == "error") text += " " + f.code;
        text += " " + (f.remaining == 0 ? std::string("always") : std::to_string(f.remaining));
        if (f.after > 0) text += " after=" + std::to_string(f.after);
        text += "\n";
    }
    return text;
}

// Builds a fresh SAN from the scenario (or the defaults); "" or the message.
std::string build_san(const std::string& scenario, Subsystem& s, ScenarioEffects& effects, double now) {
    s = Subsystem{};
    if (scenario.empty()) return "";
    std::ifstream file(scenario);
    if (!file) return scenario + ": cannot read the scenario";
    std::ostringstream text;
    text << file.rdbuf();
    return apply_scenario(scenario, text.str(), s, effects, now);
}

std::string write_effects(const SanDir& dir, const ScenarioEffects& effects, double now, const Subsystem& s) {
    for (const HostSpec& host : effects.hosts) {
        std::string error = write_host(dir.dir(), host, static_cast<std::int64_t>(now), s);
        if (!error.empty()) return error;
    }
    return dir.ensure_password_file(effects.password);
}

// Makes DIR hold a SAN: a new DIR gets the scenario, an existing one keeps
// its state (the scenario is still checked). Returns the exit code.
int prepare(const std::string& path, const std::string& scenario) {
    SanDir dir(path);
    std::string error = dir.create();
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 1;
    }
    const double now = wall_clock();
    Subsystem s;
    ScenarioEffects effects;
    error = build_san(scenario, s, effects, now);
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 2;
    }
    StateLock lock(dir);
    if (!lock.held()) {
        std::cerr << "sansim: cannot lock " << dir.dir() << "/state.lock\n";
        return 1;
    }
    if (dir.has_state()) {
        Subsystem existing;
        error = dir.load(existing);
        if (error.empty()) error = dir.ensure_password_file();
        if (!error.empty()) {
            std::cerr << "sansim: " << error << "\n";
            return 1;
        }
        if (!scenario.empty()) std::cerr << "sansim: " << dir.dir() << " holds a SAN already; scenario not applied\n";
        return 0;
    }
    error = dir.save(s);  // first, so that the hosts boot seeing what the array presents
    if (error.empty()) error = write_effects(dir, effects, now, s);
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 1;
    }
    return 0;
}

bool load_existing(const SanDir& dir, Subsystem& s) {
    if (!dir.has_state()) {
        std::cerr << "sansim: no simulated SAN in " << dir.dir() << " (sansim serve or sansim init makes one)\n";
        return false;
    }
    std::string error = dir.load(s);
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return false;
    }
    return true;
}

}  // namespace

int serve_command(const std::string& path, const std::string& scenario, const std::atomic<bool>& stop) {
    int code = prepare(path, scenario);
    if (code != 0) return code;
    const int port = platform::lookup_service_port("kelpd", "tcp");
    if (port < 0) {
        std::cerr << "sansim: no tcp port for the service \"kelpd\" in " << platform::services_file() << "\n";
        return 1;
    }
    SanDir dir(path);
    AgentServer server(dir);
    std::string error = server.listen(port);
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 1;
    }
    LinuxHostWatch linux_hosts(dir);
    linux_hosts.start();
    std::cout << "sansim: agent listening on port " << port << " for " << dir.dir() << std::endl;
    server.serve(stop);
    std::cout << "sansim: stopped" << std::endl;
    return 0;
}

int init_command(const std::string& path, const std::string& scenario) { return prepare(path, scenario); }

int check_command(const std::string& scenario) {
    Subsystem s;
    ScenarioEffects effects;
    std::string error = build_san(scenario, s, effects, wall_clock());
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 2;
    }
    std::cout << scenario << ": good\n";
    return 0;
}

int cli_command(const std::string& path, const std::string& command) {
    SanDir dir(path);
    StateLock lock(dir);
    Subsystem s;
    if (!lock.held() || !load_existing(dir, s)) return 1;
    const double now = wall_clock();
    std::string first = command.substr(command.find_first_not_of(" \t") == std::string::npos
                                           ? command.size()
                                           : command.find_first_not_of(" \t"));
    if (lower(first) == "sim config") {
        settle(s, now);
        std::cout << configuration_listing(s) << std::flush;
        return 0;
    }
    if (lower(first) == "sim faults") {
        std::cout << pending_faults(s) << std::flush;
        return 0;
    }
    if (lower(first.substr(0, 4)) == "sim " || lower(first) == "sim") {
        ScenarioEffects effects;
        effects.subsystem_names = 0;
        std::string error = apply_directive(first, s, effects, now);
        if (!error.empty()) {
            std::cerr << "sansim: " << error << "\n";
            return 2;
        }
        error = dir.save(s);
        if (error.empty()) error = write_effects(dir, effects, now, s);
        if (!error.empty()) {
            std::cerr << "sansim: " << error << "\n";
            return 1;
        }
        return 0;
    }
    CliResult result = run_controller_command(s, command, now);
    if (result.changed) {
        std::string error = dir.save(s);
        if (!error.empty()) {
            std::cerr << "sansim: " << error << "\n";
            return 1;
        }
    }
    std::cout << result.answer << std::flush;
    return 0;
}

int show_host_command(const std::string& path, const std::string& host) {
    SanDir dir(path);
    StateLock lock(dir);
    Subsystem s;
    if (!lock.held() || !load_existing(dir, s)) return 1;
    std::string error;
    std::string text = show_host(dir.dir(), host, s, error);
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 1;
    }
    std::cout << text << std::flush;
    return 0;
}

int data_command(const std::string& path, const std::string& name) {
    SanDir dir(path);
    StateLock lock(dir);
    Subsystem s;
    if (!lock.held() || !load_existing(dir, s)) return 1;
    settle(s, wall_clock());
    if (!s.find_unit(name) && !s.find_container(name) && !s.find_disk(name)) {
        std::cerr << "sansim: " << upper(name) << " does not exist\n";
        return 1;
    }
    std::cout << ImageStore(dir.dir()).text(block_path(s, name)) << std::flush;
    return 0;
}

int release_command(const std::string& path) {
    SanDir dir(path);
    StateLock lock(dir);
    Subsystem s;
    if (!lock.held() || !load_existing(dir, s)) return 1;
    std::string error = release_linux_hosts(dir.dir());
    std::string closed = close_image_home(ImageStore(dir.dir()).dir());
    if (error.empty()) error = closed;
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 1;
    }
    return 0;
}

int cat_command(const std::string& path, const std::string& host, const std::string& letter) {
    SanDir dir(path);
    StateLock lock(dir);
    Subsystem s;
    if (!lock.held() || !load_existing(dir, s)) return 1;
    settle(s, wall_clock());
    std::string error;
    std::string data = host_letter_data(dir.dir(), host, letter, s, error);
    if (!error.empty()) {
        std::cerr << "sansim: " << error << "\n";
        return 1;
    }
    std::cout << data << std::flush;
    return 0;
}

}  // namespace zov::sim
