// The replica soak: clone jobs one after another while a real database
// writes hard, every replica opened on a copy and checked, for PostgreSQL
// (pgbench, 16 clients, a CHECKPOINT every 0.3 s, 1 GiB disks, page
// checksums) and MariaDB (16 InnoDB load sessions, MyISAM and Aria tables
// made right before each job), each with no quiesce, with quiex's freeze
// of the database, with the filesystem freeze and with both. Prints torn/total per
// case, the longest freeze window (the server's own statement times; the
// filesystem freeze to quiex's second) and the numbered writer's longest
// stall. ZOV_SOAK_RUNS sets the runs per case (20), ZOV_SOAK_CASES a part
// of a case's name to run only those, ZOV_SOAK_SMALL=1 the tests' small
// scale. Needs root and loop devices.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "replica_soak.h"

namespace {

using namespace zov::faults;
using zov::test::ServerKind;

const SoakCase cases[] = {
    {"PostgreSQL, no quiesce", ServerKind::postgresql, Quiesce::none},
    {"PostgreSQL, database freeze", ServerKind::postgresql, Quiesce::database},
    {"PostgreSQL, filesystem freeze", ServerKind::postgresql, Quiesce::filesystem},
    {"PostgreSQL, database and filesystem freeze", ServerKind::postgresql, Quiesce::both},
    {"MariaDB, no quiesce", ServerKind::mariadb, Quiesce::none},
    {"MariaDB, database freeze", ServerKind::mariadb, Quiesce::database},
    {"MariaDB, filesystem freeze", ServerKind::mariadb, Quiesce::filesystem},
    {"MariaDB, database and filesystem freeze", ServerKind::mariadb, Quiesce::both},
};

int env_number(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

}  // namespace

int main() {
    SoakScale scale;
    scale.runs = env_number("ZOV_SOAK_RUNS", 20);
    if (std::getenv("ZOV_SOAK_SMALL") != nullptr) {
        scale.disk_blocks = 524288;
        scale.clients = 4;
        scale.pgbench_scale = 2;
    }
    const char* only = std::getenv("ZOV_SOAK_CASES");
    for (const SoakCase& c : cases) {
        if (only != nullptr && c.name.find(only) == std::string::npos) continue;
        const SoakReport report = run_soak(c, scale);
        std::printf("%s\n", soak_summary(c, report).c_str());
        for (const std::string& fault : report.faults) std::printf("    %s\n", fault.c_str());
        std::fflush(stdout);
    }
    return 0;
}
