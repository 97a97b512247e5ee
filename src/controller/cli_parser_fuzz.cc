// Fuzzes the CliParser with the installed rules file: the first input byte
// picks the command, the rest is the controller's answer. Whatever the
// answer, the parse must end, and the tables must stay within their
// capacities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller/cli_parser.h"

namespace {

const char* const commands[] = {
    "show this", "show other", "show device", "show dev full", "show units", "show units full",
    "show conn", "show DISK10000", "show D1", "show M1", "show units ", "cl cl",
};

// ZOV_RULES_DIR overrides the source tree's data directory.
std::string rules_dir() {
    const char* dir = std::getenv("ZOV_RULES_DIR");
    if (dir != nullptr && *dir != '\0') return std::string(dir) + "/";
    return std::string(ZOV_SOURCE_DIR) + "/data/";
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string dir = rules_dir();
    const std::string command = commands[data[0] % (sizeof commands / sizeof commands[0])];
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    zov::CliParser parser(dir, command);
    // Known names, so that "show NAME" takes the disk and the unit walks too.
    parser.devices[0].name = "DISK10000";
    parser.device_count = 1;
    parser.units[0].name = "D1";
    parser.unit_count = 1;
    if (!parser.load_rules()) __builtin_trap();  // the rules file must be there
    parser.parse_answer(answer);

    check(parser.device_count >= 0 && parser.device_count <= zov::max_devices);
    check(parser.unit_count >= 0 && parser.unit_count <= zov::max_units);
    check(parser.container.member_count >= 0 && parser.container.member_count <= zov::max_members);
    for (const zov::UnitRow& row : parser.units) {
        check(row.name.size() <= zov::UnitRow::name_capacity);
        check(row.container_name.size() <= zov::UnitRow::name_capacity);
    }
    for (const zov::DeviceRow& row : parser.devices) check(row.used_by.size() <= zov::DeviceRow::name_capacity);
    for (const zov::ConnectionRow& row : parser.connections) {
        check(row.Name.size() <= zov::ConnectionRow::name_capacity);
        check(row.Status.size() <= zov::ConnectionRow::status_capacity);
        check(row.AdapterId.size() <= zov::ConnectionRow::adapter_id_capacity);
    }
    check(parser.container.name.size() <= zov::ContainerInfo::name_capacity);
    return 0;
}
