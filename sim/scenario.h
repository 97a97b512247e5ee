// The scenario language: controller CLI commands, run as if typed, and `sim`
// directives for what no CLI command makes (the subsystem's name, controller
// identities, disks, host connections, hosts, faults, data, the copy rate,
// the agent's level). A scenario is all or nothing: the first bad line stops
// it and the caller saves nothing.
#pragma once

#include <string>
#include <vector>

#include "array_model.h"
#include "host_view.h"

namespace zov::sim {

// What a scenario asks for beyond the subsystem itself.
struct ScenarioEffects {
    std::vector<HostSpec> hosts;  // written once the whole scenario is good
    std::string password;         // agent password to write ("" keep / random)
    int subsystem_names = 0;      // `sim subsystem` lines seen
};

// Applies every line of `text` to `subsystem` at time `now`. "" on success,
// otherwise "FILE:LINE: what is wrong" for the first bad line (then
// `subsystem` and `effects` are partly changed and must be thrown away).
std::string apply_scenario(const std::string& file_name, const std::string& text, Subsystem& subsystem,
                           ScenarioEffects& effects, double now);

// Applies one `sim ...` line; "" or what is wrong.
std::string apply_directive(const std::string& line, Subsystem& subsystem, ScenarioEffects& effects, double now);

// Splits a line into words; a double-quoted text is one word without its quotes.
std::vector<std::string> scenario_words(const std::string& line, std::string& error);

}  // namespace zov::sim
