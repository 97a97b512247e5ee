// What a split taken while quiex holds a freeze gives: the server's data
// directory on a filesystem of its own (a loop device), a copy of that
// whole device taken right after quiex says frozen (one instant, as the
// array's split), opened by a server of its own. Tables made seconds
// before the freeze are whole in it: MariaDB's MyISAM and Aria tables,
// which keep no log, and PostgreSQL's rows on a server that runs without
// fsync. SUSPENDDBFS freezes that filesystem too, and thaws it first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data_source_stand.h"
#include "loop_filesystem.h"
#include "quiex/freeze_record.h"

namespace zov {
namespace {

using test::ServerKind;

bool has_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ReplicaCopy : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a loop-device filesystem needs root";
        ASSERT_EQ(unit.failure(), "") << "this machine gives no loop device or mount";
        ::chmod(dir.path().c_str(), 0755);  // the server's user reaches its files on the unit
        ASSERT_EQ(source.start(), "");
    }

    bool mariadb() const { return GetParam() == ServerKind::mariadb; }

    // The tables the check of a copy expects whole.
    std::string make_tables() const {
        if (mariadb()) {
            return source.server.query(
                "CREATE TABLE my (n INT PRIMARY KEY, t TEXT) ENGINE=MyISAM; "
                "CREATE TABLE ar (n INT PRIMARY KEY, t TEXT) ENGINE=Aria; "
                "INSERT INTO my SELECT seq, repeat('m', 200) FROM seq_1_to_2000; "
                "INSERT INTO ar SELECT seq, repeat('a', 200) FROM seq_1_to_2000");
        }
        return source.server.query("CREATE TABLE made AS SELECT n, repeat('p', 200) AS t FROM generate_series(1, 2000) n");
    }

    // What a server says of those tables: their check and their rows.
    static std::string tables_seen_by(const test::DatabaseServer& server) {
        if (server.kind() == ServerKind::mariadb) {
            return server.query("CHECK TABLE my, ar") +
                   server.query("SELECT (SELECT count(*) FROM my), (SELECT count(*) FROM ar)");
        }
        return server.query("SELECT count(*), sum(length(t)) FROM made");
    }

    std::string whole_tables() const {
        if (mariadb()) return "sales.my\tcheck\tstatus\tOK\nsales.ar\tcheck\tstatus\tOK\n2000\t2000\n";
        return "2000|400000\n";
    }

    test::TempDir dir;
    test::LoopFilesystem unit{dir / "unit", 256};
    test::DataSourceStand source{GetParam(), dir.path(), unit.mount_point() + "/server"};
};

TEST_P(ReplicaCopy, TablesMadeSecondsBeforeTheFreezeAreWholeInACopyOfTheDevice) {
    ASSERT_EQ(make_tables(), "");
    ASSERT_EQ(tables_seen_by(source.server), whole_tables());
    auto quiex = source.suspend({"SUSPEND2000", "zov", "-", "Sales"});
    ASSERT_FALSE(test::file_exists(source.quiex_run())) << source.stand.log();
    ASSERT_EQ(unit.copy_image(dir / "copy.img"), "");
    EXPECT_EQ(source.stand.run({"RESUME2000"}), 0) << source.stand.log();
    EXPECT_EQ(quiex->wait(), 0) << quiex->output();
    EXPECT_TRUE(has_text(source.stand.log(), "Writing the filesystem of the data directory " + unit.mount_point()))
        << source.stand.log();

    test::LoopFilesystem copy(dir / "copy", dir / "copy.img");
    ASSERT_EQ(copy.failure(), "");
    test::DatabaseServer replica(GetParam(), copy.mount_point() + "/server", {.existing = true});
    ASSERT_EQ(replica.start(), "");
    EXPECT_EQ(tables_seen_by(replica), whole_tables()) << replica.log();
}

// The freeze of the database and of its filesystem: writes to that
// filesystem wait until the resume, which thaws the filesystem first.
TEST_P(ReplicaCopy, SuspendDbfsFreezesTheDataDirectorysFilesystemToo) {
    test::FileWriter writer(unit, "other");
    ASSERT_TRUE(test::eventually([&] { return writer.writes() > 10; }));
    auto quiex = source.suspend({"SUSPENDDBFS", "zov", "-", "Sales"});
    const auto record = quiex::read_freeze_record(source.stand.bin());
    ASSERT_TRUE(record) << source.stand.log();
    EXPECT_EQ(record->what, "data source Sales and filesystem " + unit.mount_point());
    EXPECT_TRUE(test::eventually([&] { return writer.state() == 'D'; })) << source.stand.log();

    EXPECT_EQ(source.stand.run({"RESUME2000"}), 0) << source.stand.log();
    EXPECT_EQ(quiex->wait(), 0) << quiex->output();
    const long long writes = writer.writes();
    EXPECT_TRUE(test::eventually([&] { return writer.writes() > writes + 10; }));
    EXPECT_TRUE(test::eventually([&] { return source.session_gone(); }));
    const std::string log = source.stand.log();
    EXPECT_LT(log.find("Sending FITHAW"), log.find("Sending thaw cmd")) << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, ReplicaCopy, ::testing::Values(ServerKind::postgresql, ServerKind::mariadb),
                         [](const auto& info) { return test::name_of(info.param); });

}  // namespace
}  // namespace zov
