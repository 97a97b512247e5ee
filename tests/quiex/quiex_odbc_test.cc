// quiex through real ODBC: the SQLite driver registered as "SQL Server" in
// an odbcinst.ini of the test's own. SQLite speaks another dialect, so every
// statement fails, and the driver's diagnostics show in quiex.log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "quiex_fixture.h"

namespace zov {
namespace {

const char* const sqlite_driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The SQLite driver makes a database file in the working directory for a
// connection that names none ("MASTER", or the whole connection string); the
// test's quiex runs start in its temporary directory so nothing lands
// wherever the test program was started.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : old_(getcwd(nullptr, 0)) {
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~WorkingDirectory() {
        if (old_ != nullptr && chdir(old_) != 0) ADD_FAILURE() << "cannot return to " << old_;
        std::free(old_);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    char* old_;
};

TEST(QuiexOdbc, TheDriversDiagnosticsAreLoggedAsTheServerWouldGiveThem) {
    if (!test::file_exists(sqlite_driver)) GTEST_SKIP() << "no SQLite ODBC driver (libsqliteodbc)";
    test::TempDir dir;
    test::QuiexStand stand(dir.path());
    WorkingDirectory in_dir(dir.path());
    test::write_file(dir / "odbcinst.ini", std::string("[SQL Server]\nDescription=test\nDriver=") + sqlite_driver + "\n");
    stand.env().erase("ZOV_QUIEX_SQL");
    stand.env()["ODBCSYSINI"] = dir.path();
    stand.env()["ODBCINSTINI"] = "odbcinst.ini";
    stand.env()["ODBCINI"] = dir / "odbc.ini";  // no user data sources of the machine's
    // The SQLite driver leaks a little now and then (about 100 bytes on a
    // connection that names no database) and is unloaded at exit, so its
    // leaks cannot be suppressed by name: leak checks are off for these runs.
    // quiex's own code is leak-checked by the simulated server's tests.
    stand.env()["ASAN_OPTIONS"] = "detect_leaks=0";

    const std::string database = dir / "sales.db";  // SQLite takes the database as a file
    std::string output;
    // A checkpoint that fails is the suspend's failure: no freeze is sent,
    // quiex exits non-zero and leaves the driver's reason for the service.
    EXPECT_EQ(stand.run({"SUSPEND70", "sa", "secret", database}, &output), 2);
    std::string log = stand.log();
    EXPECT_NE(log.find("Sending CHECKPOINT cmd."), std::string::npos) << log;
    EXPECT_NE(log.find("SQLExecDirect result SQL_ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("Msg 1, SevLevel 0, State 0, SQLState HY000"), std::string::npos) << log;
    EXPECT_NE(log.find("near \"CHECKPOINT\": syntax error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sending SUSPEND70 cmd"), std::string::npos) << log;
    EXPECT_NE(log.find("The SQL command failed."), std::string::npos) << log;
    EXPECT_NE(test::read_file(stand.bin() + "quiex.err").find("near \"CHECKPOINT\": syntax error"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);

    EXPECT_EQ(stand.run({"RESUME70", "sa", "secret", database}, &output), 2);
    log = stand.log();
    EXPECT_NE(log.find("near \"DBCC\": syntax error"), std::string::npos) << log;

    EXPECT_EQ(stand.run({"SUSPEND2000", "sa", "secret", database}, &output), 2);
    log = stand.log();
    EXPECT_NE(log.find("near \"CHECKPOINT\": syntax error"), std::string::npos) << log;
    EXPECT_EQ(log.find("BACKUP"), std::string::npos) << log;

    // A driver name that odbcinst.ini does not map: the connection fails.
    test::write_file(dir / "odbcinst.ini", "[Other]\nDriver=/nowhere.so\n");
    EXPECT_EQ(stand.run({"RESUME70", "sa", "secret", database}, &output), 2);
    log = stand.log();
    EXPECT_NE(log.find("SQLDriverConnect failed"), std::string::npos) << log;
    EXPECT_NE(log.find("msg="), std::string::npos) << log;
}

}  // namespace
}  // namespace zov
