// The texts quiex builds: quoted names, connection strings, statement options.
#include <gtest/gtest.h>

#include "quiex/quiex_run.h"
#include "quiex/sql_text.h"
#include "quiex/sql_worker.h"
#include "quiex/tool_log.h"
#include "support/test_support.h"

namespace zov::quiex {
namespace {

TEST(SqlText, NamesAreQuotedForWhereTheyStand) {
    EXPECT_EQ(sql_string_literal("Sales"), "'Sales'");
    EXPECT_EQ(sql_string_literal("o'brien') DROP --"), "'o''brien'') DROP --'");
    EXPECT_EQ(sql_bracketed_name("Sales"), "[Sales]");
    EXPECT_EQ(sql_bracketed_name("a]; DROP DATABASE [b"), "[a]]; DROP DATABASE [b]");
    EXPECT_EQ(sql_bracketed_name("it's"), "[it's]");
}

TEST(ConnectionString, LoginTrustAndDatabase) {
    struct Case {
        const char* name;
        SqlLogin login;
        std::string database, expected;
    } cases[] = {
        {"login", {"sa", "pw", false, false}, "Sales", "DRIVER={SQL Server};UID=sa;PWD=pw;DATABASE=Sales;SERVER=(local)"},
        {"no database", {"sa", "pw", false, false}, "", "DRIVER={SQL Server};UID=sa;PWD=pw;SERVER=(local)"},
        {"trusted 2000", {"trusted", "trusted", true, false}, "", "DRIVER={SQL Server};Trusted_Connection=yes;SERVER=(local)"},
        {"trusted 7", {"trusted", "trusted", true, true}, "MASTER", "DRIVER={SQL Server};DATABASE=MASTER;SERVER=(local)"},
        {"values that would add attributes", {"sa", "p;w}=", false, false}, "x;UID=other",
         "DRIVER={SQL Server};UID=sa;PWD={p;w}}=};DATABASE={x;UID=other};SERVER=(local)"},
    };
    for (const Case& c : cases) EXPECT_EQ(connection_string(c.login, c.database), c.expected) << c.name;
}

TEST(StatementOptions, FirstLineFoldedOrOneBlank) {
    test::TempDir dir;
    tool_dir = dir.path() + "/";
    bool found = true;
    EXPECT_EQ(statement_options("backup.swi", 1, 0, found), " ");
    EXPECT_FALSE(found);
    struct Case {
        std::string content, expected;
    } cases[] = {
        {"COPY_ONLY\n", ", COPY_ONLY"},
        {"A,  B    C \r\nsecond line\n", ", A, B C"},
        {"X", " "},  // a single character is no option
        {"\n", " "},
    };
    for (const Case& c : cases) {
        test::write_file(dir / "backup.swi", c.content);
        EXPECT_EQ(statement_options("backup.swi", 1, 0, found), c.expected) << c.content;
        EXPECT_TRUE(found);
    }
}

}  // namespace
}  // namespace zov::quiex
