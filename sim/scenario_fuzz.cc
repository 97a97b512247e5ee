// Fuzzes the scenario language and the controller commands with arbitrary
// scenario text: nothing may crash, every answer is a non-empty text of
// CRLF-ended lines, and the saved form of the array reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "controller_cli.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zov::sim;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Subsystem s;
    ScenarioEffects effects;
    apply_scenario("fuzz.scn", text, s, effects, 1000.0);
    for (const char* command : {"show this", "show other", "show dev full", "show units full", "show conn",
                                "show storagesets", "show D1", "show M1"}) {
        const std::string answer = run_controller_command(s, command, 2000.0).answer;
        if (answer.size() < 2 || answer.compare(answer.size() - 2, 2, "\r\n") != 0) std::abort();
    }
    nlohmann::json saved;
    to_json(saved, s);
    (void)saved.dump();  // the state file must be writable: every stored text is valid UTF-8
    Subsystem again;
    from_json(saved, again);
    nlohmann::json resaved;
    to_json(resaved, again);
    if (saved != resaved) std::abort();
    return 0;
}
