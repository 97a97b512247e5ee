// A short soak of replicas under heavy writes: a few clone jobs in a row at
// a small scale for each database and each quiesce; every replica must
// open and pass its checks.
#include <gtest/gtest.h>

#include "replica_soak.h"

namespace zov::faults {
namespace {

using test::ServerKind;

const SoakCase soak_cases[] = {
    {"PostgreSQLCrashConsistent", ServerKind::postgresql, Quiesce::none},
    {"PostgreSQLFreeze", ServerKind::postgresql, Quiesce::database},
    {"PostgreSQLFilesystemFreeze", ServerKind::postgresql, Quiesce::filesystem},
    {"MariaDBCrashConsistent", ServerKind::mariadb, Quiesce::none},
    {"MariaDBFreeze", ServerKind::mariadb, Quiesce::database},
    {"MariaDBFilesystemFreeze", ServerKind::mariadb, Quiesce::filesystem},
    {"MariaDBFreezeWithItsFilesystem", ServerKind::mariadb, Quiesce::both},
};

class ReplicaSoak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(ReplicaSoak, EveryReplicaOpensAndHoldsTheRowsOfItsMoment) {
    const SoakScale small{
        .runs = 2, .disk_blocks = 524288, .clients = 4, .pgbench_scale = 2, .checkpoint_every_ms = 300};
    const SoakReport report = run_soak(GetParam(), small);
    ASSERT_EQ(report.trouble, "");
    EXPECT_EQ(report.torn, 0) << soak_summary(GetParam(), report);
    EXPECT_EQ(report.failed, 0) << soak_summary(GetParam(), report);
    EXPECT_EQ(report.runs, small.runs);
    if (report.torn + report.failed > 0) {
        for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
    }
    // The database's freeze flushes MyISAM tables (their damage then tears
    // the replica); fresh Aria tables are counted apart in every case.
}

INSTANTIATE_TEST_SUITE_P(EachQuiesce, ReplicaSoak, ::testing::ValuesIn(soak_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zov::faults
