#include "state_journal.h"

#include <nlohmann/json.hpp>

namespace zov::sim {

using nlohmann::json;

namespace {

// The stretch between the longest equal head and the longest equal tail
// of the two lists, as [first, removed, put].
template <typename T>
void add_splice(json& splices, const char* key, const std::vector<T>& before, const std::vector<T>& after) {
    std::size_t first = 0;
    while (first < before.size() && first < after.size() && before[first] == after[first]) ++first;
    if (first == before.size() && first == after.size()) return;
    std::size_t tail = 0;
    while (tail < before.size() - first && tail < after.size() - first &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    json put = json::array();
    for (std::size_t i = first; i < after.size() - tail; ++i) put.push_back(after[i]);
    splices[key] = json::array({first, before.size() - first - tail, std::move(put)});
}

std::string apply_splice(json& subsystem, const std::string& key, const json& splice) {
    if (!splice.is_array() || splice.size() != 3 || !splice[0].is_number_unsigned() ||
        !splice[1].is_number_unsigned() || !splice[2].is_array()) {
        return "bad splice of " + key;
    }
    json& list = subsystem[key];
    if (list.is_null()) list = json::array();
    if (!list.is_array()) return key + " is no list";
    const auto first = splice[0].get<std::size_t>();
    const auto removed = splice[1].get<std::size_t>();
    if (first > list.size() || removed > list.size() - first) return "splice of " + key + " beyond its end";
    auto at = list.begin() + static_cast<long>(first);
    list.erase(at, at + static_cast<long>(removed));
    list.insert(list.begin() + static_cast<long>(first), splice[2].begin(), splice[2].end());
    return "";
}

}  // namespace

std::string change_record(const Subsystem& before, const Subsystem& after, const std::string& generation) {
    json splices = json::object();
    add_splice(splices, "disks", before.disks, after.disks);
    add_splice(splices, "containers", before.containers, after.containers);
    add_splice(splices, "units", before.units, after.units);
    add_splice(splices, "connections", before.connections, after.connections);
    add_splice(splices, "faults", before.faults, after.faults);
    json scalars = subsystem_scalars(after);
    const bool scalars_changed = scalars != subsystem_scalars(before);
    if (splices.empty() && !scalars_changed) return "";
    json record{{"generation", generation},
                {"set", scalars_changed ? std::move(scalars) : json::object()},
                {"splice", std::move(splices)}};
    // Stored texts are checked to be ASCII; replacing stray bytes keeps a save from failing outright.
    return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string apply_change_record(json& subsystem, const std::string& line, const std::string& generation) {
    json record = json::parse(line, nullptr, false);
    if (!record.is_object()) return "not a JSON object";
    auto stamp = record.find("generation");
    if (stamp == record.end() || !stamp->is_string()) return "no generation";
    if (stamp->get<std::string>() != generation) return other_generation;
    auto set = record.find("set");
    auto splices = record.find("splice");
    if (set == record.end() || !set->is_object() || splices == record.end() || !splices->is_object()) {
        return "no set or splice";
    }
    for (const auto& [key, value] : set->items()) subsystem[key] = value;
    for (const auto& [key, splice] : splices->items()) {
        std::string error = apply_splice(subsystem, key, splice);
        if (!error.empty()) return error;
    }
    return "";
}

}  // namespace zov::sim
