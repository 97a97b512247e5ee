// Replicas taken one clone job after another while a real database writes
// hard, each opened on a copy and checked the way its administrator would:
// PostgreSQL under pgbench with a CHECKPOINT loop (page checksums on),
// checked with pg_amcheck, pg_checksums and pgbench's own balances;
// MariaDB with InnoDB load and MyISAM and Aria tables made seconds before
// each job, checked with mariadb-check. Beside the load a writer commits
// numbered rows, and a replica must hold every row committed before the
// freeze (or, without one, before the job) and none sent after the resume.
// A replica that does not open or fails a check is torn (but for damage to
// fresh MyISAM tables without the database's freeze and to fresh Aria
// tables, counted apart: those engines are not crash-safe, on a real array
// too, and Aria recovers a copy from its log). Needs root and
// loop devices (this machine as the SAN's Linux hosts).
#pragma once

#include <string>
#include <vector>

#include "database_server.h"

namespace zov::faults {

// How the application is quiesced around the split.
enum class Quiesce {
    none,        // crash-consistent: the split alone
    database,    // quiex's freeze of the data source
    filesystem,  // quiex SUSPENDFS on the data's mount point
    both,        // quiex SUSPENDDBFS: the data source's freeze, then its filesystem's
};

struct SoakCase {
    std::string name;
    test::ServerKind kind;
    Quiesce quiesce;
};

struct SoakScale {
    int runs = 20;
    long long disk_blocks = 2097152;  // 1 GiB disks under the application's unit
    int clients = 16;                 // pgbench clients, MariaDB load sessions
    int pgbench_scale = 20;           // about 300 MiB of tables and indexes
    int checkpoint_every_ms = 300;    // PostgreSQL: a CHECKPOINT this often
};

struct SoakReport {
    std::string trouble;  // the stand did not come up: nothing measured
    int runs = 0;
    int torn = 0;
    int failed = 0;  // jobs that did not end complete
    // Runs whose fresh MyISAM tables (without the database's freeze) or
    // fresh Aria tables were damaged, as a power cut leaves such tables:
    // not counted as torn.
    int unsafe = 0;
    std::vector<std::string> faults;     // what each torn replica or failed job showed
    double longest_freeze_s = 0;         // freeze to thaw, as the server (or quiex) timed them
    double longest_stall_s = 0;          // the numbered writer's longest wait between two commits during a job
    double longest_stall_between_s = 0;  // the same for as long right before each job: the load's own
};

SoakReport run_soak(const SoakCase& soak_case, const SoakScale& scale);

// "NAME: torn T/N, failed jobs F, freeze up to X s, writer stalled up to Y s
// during a job (Z s before one)"
// and, when some, the runs with damaged tables that are not crash-safe.
std::string soak_summary(const SoakCase& soak_case, const SoakReport& report);

}  // namespace zov::faults
