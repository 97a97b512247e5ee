// A clone job of the unit that holds a real database, on this machine as
// the Linux hosts of the simulated SAN: the application server app runs
// PostgreSQL or MariaDB on D5's filesystem while a writer commits numbered
// rows; quiex freezes the database (or the filesystem) around the split;
// the replica is mounted on the Linux mount host and archived by its
// backup command. A server started on a copy of the mounted replica, and
// one on the archive, opens and holds every row committed before the
// freeze and none sent after the resume; the undo gives the array, the
// mount host, the mounts and the loop devices back. An agent killed during
// the copy stops the job, its undo gives everything back, and the job then
// runs whole. Needs root and loop devices; fails and says so without.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "application_host.h"
#include "fault_case.h"
#include "freeze_window.h"

namespace zov::faults {
namespace {

namespace fs = std::filesystem;
using test::ServerKind;

const std::string complete = "Job complete!\n";

struct RealCase {
    std::string name;
    ServerKind kind;
    bool filesystem_freeze;  // quiex SUSPENDFS on the data's mount point instead of the database's freeze
};

void PrintTo(const RealCase& c, std::ostream* out) { *out << c.name; }

const RealCase real_cases[] = {
    {"PostgreSQL", ServerKind::postgresql, false},
    {"MariaDB", ServerKind::mariadb, false},
    {"FilesystemFreeze", ServerKind::postgresql, true},
};

class RealDatabase : public ::testing::TestWithParam<RealCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(LinuxStand::missing(), "") << "this test needs a machine that gives loop devices and mounts";
        ASSERT_EQ(hosts.start(), "");
        app = std::make_unique<ApplicationHost>(hosts, GetParam().kind);
        ASSERT_EQ(app->start(), "");
        before = stand.picture();
        mounts_before = hosts.our_mounts();
        loops_before = sorted(hosts.our_loops());
    }

    void TearDown() override {
        if (app) app->stop();
        EXPECT_EQ(hosts.release(), "");
    }

    static std::vector<std::string> sorted(std::vector<std::string> items) {
        std::sort(items.begin(), items.end());
        return items;
    }

    bool filesystem_freeze() const { return GetParam().filesystem_freeze; }
    bool postgresql() const { return GetParam().kind == ServerKind::postgresql; }
    std::string quiex_log() const { return test::read_file(stand.app->installation().bin() + "quiex.log"); }

    JobSpec spec(const std::string& name) const { return {name, "D5", "clone", "E:", true}; }

    void save(const std::string& name) {
        const std::string suspend = filesystem_freeze() ? "./quiex SUSPENDFS " + app->mount_point()
                                                        : "./quiex SUSPEND2000 zov - Sales";
        ASSERT_EQ(hosts.save(name, "D5", "E:", suspend), "");
    }

    // The last freeze's moments: the database's own log of quiex's
    // statements (milliseconds at least), or quiex's log (seconds) for the
    // filesystem freeze.
    FreezeWindow window() const {
        return filesystem_freeze() ? filesystem_freeze_window(quiex_log()) : database_freeze_window(app->server());
    }

    // A server started on the files in `dir` answers; its rows (count, highest).
    std::pair<long long, long long> opened_rows(const std::string& dir, const std::string& what) const {
        test::DatabaseServer server(GetParam().kind, dir, test::ServerOptions{.existing = true});
        const std::string trouble = server.start();
        EXPECT_EQ(trouble, "") << what << " does not open";
        if (!trouble.empty()) return {-1, -1};
        const std::string log = server.log();
        EXPECT_EQ(log.find("PANIC"), std::string::npos) << what << ":\n" << log;
        EXPECT_EQ(log.find("[ERROR] InnoDB"), std::string::npos) << what << ":\n" << log;
        return server.rows();
    }

    // Every row committed before the freeze and none sent after the resume:
    // the rows 1..highest, with highest between those two.
    void expect_frozen_rows(const std::pair<long long, long long>& rows, const FreezeWindow& w,
                            const std::string& what) {
        const auto [count, highest] = rows;
        EXPECT_EQ(count, highest) << what << " misses rows below its highest";
        const CommitsAround around = commits_around(app->writer().record(), w);
        EXPECT_GT(around.last_before, 0) << "no commit came back before the freeze";
        EXPECT_GE(highest, around.last_before) << what << " lacks rows committed before the freeze";
        EXPECT_LT(highest, around.first_after) << what << " holds rows sent after the resume";
    }

    // The job ended complete: the replica under E: and its archive each
    // open as a database that holds the rows of the freeze.
    void expect_replica_holds_the_frozen_rows() {
        const FreezeWindow w = window();
        ASSERT_GT(w.frozen, 0) << "no freeze seen\n" << quiex_log() << app->server().log();
        ASSERT_GT(w.resumed, w.frozen) << quiex_log();
        // The writer goes on past the resume, so that rows sent after it exist.
        ASSERT_TRUE(test::eventually([&] {
            const std::vector<test::Commit> record = app->writer().record();
            return !record.empty() && record.back().sent > w.resumed;
        }));
        ASSERT_TRUE(hosts.mounted("E"));
        ASSERT_TRUE(fs::exists(hosts.letter_path("E") + "/db/data"));

        const std::string copy = hosts.here + "/r";
        ASSERT_EQ(test::run_program({"/bin/cp", "-a", hosts.letter_path("E") + "/db", copy}), 0);
        const auto replica = opened_rows(copy, "the replica");
        expect_frozen_rows(replica, w, "the replica");

        const std::string unpacked = hosts.here + "/t";
        fs::create_directories(unpacked);
        ASSERT_EQ(test::run_program({"/bin/tar", "-C", unpacked, "-xf", hosts.archive("E"), "./db"}), 0);
        EXPECT_EQ(opened_rows(unpacked + "/db", "the archive"), replica);
        fs::remove_all(copy);
        fs::remove_all(unpacked);
    }

    // What the undo must give back: the array, what mh holds, its slots,
    // the mounts and the loop devices of the time before the job.
    void expect_given_back() {
        const Picture after = stand.picture();
        EXPECT_EQ(after.array, before.array) << stand.logs();
        EXPECT_EQ(after.devices, before.devices);
        EXPECT_EQ(after.slots, before.slots) << stand.mount_slots();
        EXPECT_FALSE(hosts.mounted("E"));
        EXPECT_EQ(hosts.our_mounts(), mounts_before);
        EXPECT_TRUE(test::eventually([&] { return sorted(hosts.our_loops()) == loops_before; }))
            << "the replica's loop device stays";
    }

    void run_whole_job(const std::string& name) {
        ASSERT_EQ(stand.run("script " + spec(name).job()), complete) << stand.logs();
        ASSERT_NO_FATAL_FAILURE(expect_replica_holds_the_frozen_rows());
        ASSERT_EQ(stand.run("script undo_" + spec(name).job()), complete) << stand.logs();
        expect_given_back();
        expect_offered_again(stand, spec(name));
    }

    LinuxStand hosts;
    FaultStand& stand = hosts.stand;
    std::unique_ptr<ApplicationHost> app;
    Picture before;
    std::vector<std::string> mounts_before, loops_before;
};

TEST_P(RealDatabase, TheReplicaOpensWithTheRowsOfTheFreezeAndTheUndoGivesEverythingBack) {
    ASSERT_NO_FATAL_FAILURE(save("real"));
    run_whole_job("real");
}

// The agent dies while the job waits for the new member's copy: no freeze
// was asked for yet, the job fails, the agent comes back and the undo gives
// everything back; the writer never stopped, and the job then runs whole.
TEST_P(RealDatabase, AnAgentKilledDuringTheCopyIsUndoneAndTheJobThenRunsWhole) {
    ASSERT_NO_FATAL_FAILURE(save("killed"));
    stand.cli("sim rate 0");
    std::string status;
    std::thread job([&] { status = stand.run("script " + spec("killed").job()); });
    EXPECT_TRUE(stand.srv->wait_for("executing: script srv waitnormal")) << stand.logs();
    stand.san->kill();
    job.join();
    EXPECT_EQ(status.rfind("Job error: ", 0), 0u) << status << stand.logs();
    EXPECT_EQ(window().frozen, -1) << "a freeze before the copy ended\n" << quiex_log();

    ASSERT_TRUE(stand.restart_san()) << stand.san->output();
    stand.cli("sim rate 100000");
    undo_job(stand, spec("killed"));
    expect_given_back();
    expect_offered_again(stand, spec("killed"));
    const long long commits = app->writer().commits();
    EXPECT_TRUE(test::eventually([&] { return app->writer().commits() > commits + 10; })) << "the writer stopped";

    run_whole_job("killed");
}

INSTANTIATE_TEST_SUITE_P(EachFreeze, RealDatabase, ::testing::ValuesIn(real_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zov::faults
