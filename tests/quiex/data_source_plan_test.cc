// What a data source's freeze sends: the kind from the driver's DBMS name,
// the statements by kind and server version, the label quoted, the login.
#include <gtest/gtest.h>

#include <algorithm>

#include "quiex/data_source_freeze.h"

namespace zov::quiex {
namespace {

TEST(DataSourcePlan, TheKindAndVersionChooseTheStatements) {
    struct Case {
        const char* dbms;
        const char* version;
        const char* last_freeze;
        const char* thaw;
    } cases[] = {
        {"PostgreSQL", "15.0.18", "SELECT pg_backup_start('zov quiex it''s', true)",
         "SELECT labelfile, spcmapfile FROM pg_backup_stop(false)"},
        {"PostgreSQL", "14.0.10", "SELECT pg_start_backup('zov quiex it''s', true, false)",
         "SELECT labelfile, spcmapfile FROM pg_stop_backup(false)"},
        {"MariaDB", "10.11.0019", "BACKUP STAGE BLOCK_COMMIT", "BACKUP STAGE END"},
        {"MariaDB", "11.4.2", "BACKUP STAGE BLOCK_COMMIT", "BACKUP STAGE END"},
        {"MariaDB", "10.3.39", "FLUSH TABLES WITH READ LOCK", "UNLOCK TABLES"},
        {"MySQL", "8.0.36", "FLUSH TABLES WITH READ LOCK", "UNLOCK TABLES"},
    };
    for (const Case& c : cases) {
        const FreezePlan plan = freeze_plan(kind_of_dbms(c.dbms), c.version, "zov quiex it's");
        ASSERT_FALSE(plan.freeze.empty()) << c.dbms << " " << c.version;
        EXPECT_EQ(plan.freeze.back(), c.last_freeze) << c.dbms << " " << c.version;
        ASSERT_EQ(plan.thaw.size(), 1u);
        EXPECT_EQ(plan.thaw[0], c.thaw) << c.dbms << " " << c.version;
        // Every freeze waits for locks a bounded time, and only PostgreSQL keeps a label.
        EXPECT_TRUE(std::any_of(plan.freeze.begin(), plan.freeze.end(),
                                [](const std::string& s) { return s.find("timeout") != std::string::npos; }))
            << c.dbms;
        EXPECT_EQ(plan.keeps_label, std::string(c.dbms) == "PostgreSQL");
    }
    EXPECT_EQ(kind_of_dbms("Microsoft SQL Server"), DatabaseKind::other);
    EXPECT_TRUE(freeze_plan(DatabaseKind::other, "", "x").freeze.empty());
}

TEST(DataSourcePlan, TheConnectionNamesTheDataSourceAndTheLogin) {
    EXPECT_EQ(data_source_connection({"zov", "pw", false, false}, "Sales"), "DSN=Sales;UID=zov;PWD=pw");
    EXPECT_EQ(data_source_connection({"trusted", "trusted", true, false}, "Sales"), "DSN=Sales");
    EXPECT_EQ(data_source_connection({"zov", "a;b}", false, false}, "My DSN;x=1"),
              "DSN={My DSN;x=1};UID=zov;PWD={a;b}}}");
}

}  // namespace
}  // namespace zov::quiex
