// The journal of changes beside the state file: a change of the array is
// saved as one line appended to DIR/state.journal instead of the whole state
// written again, so a change costs what it changed, not what the array holds.
//
// A line is a JSON object: the generation of the state file it continues,
// the subsystem's scalar fields whole when one of them changed ("set"), and
// for each list that changed the
// stretch that changed ("splice": [first index, elements removed, elements
// put in their place]). Writing the whole state starts a new generation, so
// the lines of an older journal (a kill between the new state file and the
// journal's removal) are never applied to it.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "array_model.h"

namespace zov::sim {

// The journal line (with its newline) that turns `before` into `after`, or
// "" when no stored field differs (the image actions are not stored).
std::string change_record(const Subsystem& before, const Subsystem& after, const std::string& generation);

// Applies one journal line to the JSON form of the subsystem (the state
// file's "subsystem"). "" when applied; "other generation" when the line
// continues another state file (and nothing was changed); otherwise what is
// wrong with the line (and `subsystem` may be half changed).
std::string apply_change_record(nlohmann::json& subsystem, const std::string& line, const std::string& generation);

inline constexpr const char* other_generation = "other generation";

}  // namespace zov::sim
