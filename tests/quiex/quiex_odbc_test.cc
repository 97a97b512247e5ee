// quiex through real ODBC: the SQLite driver registered as "SQL Server" in
// an odbcinst.ini of the test's own. SQLite speaks another dialect, so every
// statement fails, and the driver's diagnostics show in quiex.log.
#include <gtest/gtest.h>

#include "quiex_fixture.h"

namespace zov {
namespace {

const char* const sqlite_driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

TEST(QuiexOdbc, TheDriversDiagnosticsAreLoggedAsTheServerWouldGiveThem) {
    if (!test::file_exists(sqlite_driver)) GTEST_SKIP() << "no SQLite ODBC driver (libsqliteodbc)";
    test::TempDir dir;
    test::QuiexStand stand(dir.path());
    test::write_file(dir / "odbcinst.ini", std::string("[SQL Server]\nDescription=test\nDriver=") + sqlite_driver + "\n");
    stand.env().erase("ZOV_QUIEX_SQL");
    stand.env()["ODBCSYSINI"] = dir.path();
    stand.env()["ODBCINSTINI"] = "odbcinst.ini";
    stand.env()["ODBCINI"] = dir / "odbc.ini";  // no user data sources of the machine's

    const std::string database = dir / "sales.db";  // SQLite takes the database as a file
    std::string output;
    EXPECT_EQ(stand.run({"SUSPEND70", "sa", "secret", database}, &output), 0);
    std::string log = stand.log();
    EXPECT_NE(log.find("Sending CHECKPOINT cmd."), std::string::npos) << log;
    EXPECT_NE(log.find("SQLExecDirect result SQL_ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("Msg 1, SevLevel 0, State 0, SQLState HY000"), std::string::npos) << log;
    EXPECT_NE(log.find("near \"CHECKPOINT\": syntax error"), std::string::npos) << log;
    EXPECT_NE(log.find("near \"DBCC\": syntax error"), std::string::npos) << log;
    EXPECT_NE(log.find("The SQL command failed."), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);

    // The SQLite driver leaks about 100 bytes on a connection that names no
    // database (the backup's); the driver is unloaded at exit, so the leak
    // cannot be suppressed by name. Leak checks are off for this run only.
    stand.env()["ASAN_OPTIONS"] = "detect_leaks=0";
    EXPECT_EQ(stand.run({"SUSPEND2000", "sa", "secret", database}, &output), 0);
    stand.env().erase("ASAN_OPTIONS");
    log = stand.log();
    EXPECT_NE(log.find("near \"BACKUP\": syntax error"), std::string::npos) << log;
    EXPECT_NE(log.find("SQL command failed before VD transfer."), std::string::npos) << log;

    // A driver name that odbcinst.ini does not map: the connection fails.
    test::write_file(dir / "odbcinst.ini", "[Other]\nDriver=/nowhere.so\n");
    EXPECT_EQ(stand.run({"RESUME70", "sa", "secret", database}, &output), 0);
    log = stand.log();
    EXPECT_NE(log.find("SQLDriverConnect failed"), std::string::npos) << log;
    EXPECT_NE(log.find("msg="), std::string::npos) << log;
}

}  // namespace
}  // namespace zov
