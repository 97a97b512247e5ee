// Jobs run by a real server against a simulated SAN. The server is its own
// storage host; the test generates each job's script as the console's Save
// does (the plan of the selection, then create_script into the server's
// jobs directory) and has the server run it through its external command
// file. The replicas must exist with access disabled and hold the source's
// data, and the undo job must give the array back exactly as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "core/run_state.h"
#include "jobs/job_definition.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "support/test_support.h"
#include "text/text_utils.h"

namespace zov {
namespace {

const std::string source_dir = ZOV_SOURCE_DIR;

std::string squeezed(std::string text) {
    replace_all(text, "\r", " ", 1);
    replace_all(text, "\n", " ", 1);
    normalize_blanks(text);
    return text;
}

class JobRun : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string scenario = test::read_file(source_dir + "/tests/jobs/scenarios/" + scenario_file());
        const std::vector<std::string> hosts{"srv", "stor"};
        san = std::make_unique<test::SimulatedSan>(dir / "sim", scenario, hosts);
        ASSERT_TRUE(san->start()) << san->output();
        network = std::make_unique<test::NodeNetwork>(dir / "nodes", hosts, san.get());
        srv = std::make_unique<test::Node>(*network, "srv", server_ini());
        srv->env()["ZOV_HTTP_PORT"] = std::to_string(test::free_port());  // the console's, unused here
        ASSERT_TRUE(srv->start()) << srv->output();
    }
    virtual std::string scenario_file() const { return "every_kind.scn"; }
    // The server is its own storage host.
    virtual std::string server_ini() const {
        return "server srv\nstor1 srv sub5\nzarn " + san->agent_dir() + "\nnoupdateservices\n";
    }
    void TearDown() override {
        for (const char* name : {"ZOV_SERVICES_FILE", "ZOV_HOSTS_FILE", "ZOV_TIME_SCALE"}) unsetenv(name);
    }

    std::string jobs(const std::string& file) const { return srv->installation().bin() + "jobs/" + file; }
    std::string config() const { return san->cli("sim config"); }

    // What the console's Save does on the server, done here on the same
    // array and jobs directory: the selection's plan, then the script.
    JobDefinition generate(const std::string& name, const std::string& method, const std::string& units,
                           const std::string& storage_host = "srv") {
        for (const auto& [key, value] : san->env()) {
            if (key != "ZOV_SAN_DIR") setenv(key.c_str(), value.c_str(), 1);
        }
        host_name = "srv";
        program_dir = srv->installation().bin();
        log_path = dir / "generate.log";
        agent_dir = san->agent_dir();
        subsystem_name = "sub5";
        storage_host_entry = storage_host + " sub5";
        is_server = true;
        ccl_required = true;  // the array's LUN 0 is the command console LUN
        mount_connection = "none";
        AgentSession session(storage_host, agent_dir, 2, false, 10);
        CliParser parser(program_dir, "show this");
        agent_seen = session.logged_in();
        EXPECT_TRUE(agent_seen);
        build_unit_list(parser, session);
        std::string error;
        make_cloneable_list(parser, session, units, method, error);
        EXPECT_EQ(error, "");
        JobDefinition job;
        job.owner = job.drive_letters = job.pre_selected = job.post_selected = "None";
        job.mount_selected = job.bu_app_name = "None";
        job.clone_unit_selected = units;
        job.clone_snap_peer = method;
        job.source_selected = "srv";
        {
            std::lock_guard<std::mutex> lock(job_mutex);
            current_job = job;
        }
        create_script(name, error);
        EXPECT_EQ(error, "");
        JobDefinition written;
        load_job_lines(test::read_file(jobs("stor1_" + name + ".zoj")), written);
        return written;
    }

    // The server runs `request` from its external command file; the status it leaves.
    std::string run(const std::string& request, std::chrono::milliseconds limit = test::patience()) {
        const std::string stem = jobs("zov0");
        std::remove((stem + ".sta").c_str());
        test::write_file(stem + ".new", request + "\n");
        std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
        test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); },
                         limit);
        return test::read_file(stem + ".sta");
    }

    // After a clean undo run only the job's own script is left: it is offered again.
    void expect_offered_again(const std::string& job) {
        EXPECT_TRUE(test::file_exists(jobs(job + ".zov")));
        EXPECT_FALSE(test::file_exists(jobs(job + ".zox")));
        EXPECT_FALSE(test::file_exists(jobs("undo_" + job + ".zov")));
    }

    // The undo job restores the configuration `before` exactly.
    void undo_and_compare(const std::string& job, const std::string& before) {
        EXPECT_EQ(run("script undo_" + job), "Job complete!\n") << srv->log();
        san->cli("sim settle");  // members put back finish their copy
        EXPECT_EQ(config(), before);
        expect_offered_again(job);
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<test::NodeNetwork> network;
    std::unique_ptr<test::Node> srv;
};

TEST_F(JobRun, CloneAndSnapshotOfEveryContainerTypeAndTheirUndo) {
    struct Case {
        const char* name;
        const char* method;
        std::string units;
    } cases[] = {
        {"clone", "clone", "D1 D2 D3 D4 D5"},
        {"snap", "snap", "D1 D2 D3 D4 D5 D6"},
    };
    for (const Case& c : cases) {
        const std::string before = config();
        const JobDefinition job = generate(c.name, c.method, c.units);
        const std::string name = std::string("stor1_") + c.name;
        const int completed = srv->count("executing: script srv monitor job complete");
        ASSERT_EQ(run("script " + name), "Job complete!\n") << c.name << "\n" << srv->log();
        EXPECT_EQ(srv->count("executing: script srv monitor job complete"), completed + 1) << c.name;
        EXPECT_TRUE(test::file_exists(jobs(name + ".zox")));
        EXPECT_FALSE(test::file_exists(jobs(name + ".zov")));  // the undo job is offered instead

        // Each source unit has its replica, with access disabled and the
        // source's data at the split.
        std::vector<std::string> sources, replicas;
        for (int i = 1;; ++i) {
            int cursor = 0;
            std::string source, replica, skipped;
            next_word(i, c.units + " ", cursor, source);
            cursor = 0;
            next_word(i, job.mount_units, cursor, replica);
            if (source.empty()) break;
            ASSERT_FALSE(replica.empty()) << c.name << " " << source;
            EXPECT_NE(squeezed(san->cli("show " + replica)).find("Access: None"), std::string::npos)
                << c.name << " " << replica << "\n" << san->cli("show " + replica);
            std::string data, expected;
            test::run_program({test::built_program("sansim"), "data", san->san(), replica}, &data);
            test::run_program({test::built_program("sansim"), "data", san->san(), source}, &expected);
            EXPECT_FALSE(expected.empty()) << source;
            EXPECT_EQ(data, expected) << c.name << " " << source << " -> " << replica;
            // Split off: later writes to the source do not reach the replica.
            san->cli("sim write " + source + " written after the split");
            data.clear();
            test::run_program({test::built_program("sansim"), "data", san->san(), replica}, &data);
            EXPECT_EQ(data, expected) << c.name << " " << replica;
            if (c.method == std::string("snap")) {  // each new snapshot shown four times (no "nosnapshow")
                EXPECT_EQ(srv->count("executing: script srv cli show " + replica + " "), 4) << replica;
            }
        }
        undo_and_compare(name, before);
    }
}

// A stripeset whose members are a mirrorset and a plain disk, as a stripe
// clone leaves it halfway: the plain disk is mirrored for the copy like a
// stripeset's, the mirrorset gets a member, and the undo gives the stripe back.
class JobRunOnAHalfMirroredStripe : public JobRun {
protected:
    std::string scenario_file() const override { return "stripe_half_mirrored.scn"; }
};

TEST_F(JobRunOnAHalfMirroredStripe, ItsCloneHoldsTheDataOfTheSplitAndTheUndoGivesTheStripeBack) {
    const std::string before = config();
    const JobDefinition job = generate("half", "clone", "D1");
    ASSERT_EQ(run("script stor1_half"), "Job complete!\n") << srv->log();
    std::string replica;
    int cursor = 0;
    next_word(1, job.mount_units, cursor, replica);
    ASSERT_FALSE(replica.empty());
    std::string data, expected;
    test::run_program({test::built_program("sansim"), "data", san->san(), replica}, &data);
    test::run_program({test::built_program("sansim"), "data", san->san(), "D1"}, &expected);
    EXPECT_NE(expected.find("half mirrored stripe data"), std::string::npos) << expected;
    EXPECT_EQ(data, expected);
    undo_and_compare("stor1_half", before);
}

TEST_F(JobRun, AFailingLineEndsTheJobAndItsUndoRestoresTheArray) {
    const std::string before = config();
    generate("failing", "clone", "D1 D2");
    san->cli("sim fault \"add unit\" 2020");
    const std::string status = run("script stor1_failing");
    EXPECT_EQ(status.rfind("Job error: Script error: CLI cmd error: Error 2020", 0), 0) << status;
    EXPECT_EQ(srv->count("executing: script srv monitor job failure_CLI cmd error: Error 2020"), 1) << srv->log();
    undo_and_compare("stor1_failing", before);
}

// The array carries out a command that makes a unit, but its answer never
// comes back (the agent's session dies first): the job fails there, and its
// undo must remove the unit all the same.
TEST_F(JobRun, AUnitMadeByACommandWhoseAnswerWasLostIsUndone) {
    struct Case {
        const char* name;
        const char* method;
        const char* lost;
    } cases[] = {
        {"lostunit", "clone", "add unit"},
        {"lostsnap", "snap", "add snap"},
    };
    for (const Case& c : cases) {
        const std::string before = config();
        generate(c.name, c.method, "D1");
        san->cli(std::string("sim fault lost \"") + c.lost + "\"");
        const std::string name = std::string("stor1_") + c.name;
        const std::string status = run("script " + name);
        EXPECT_EQ(status.rfind("Job error: Script error: ", 0), 0) << c.name << "\n" << status;
        EXPECT_NE(config(), before) << c.name;  // the unit is there
        undo_and_compare(name, before);
    }
}

// The undo of a completed clone meets errors that leave the replicas on the
// array: it goes on to its end, fails naming them and stays offered; run
// again, it meets only errors of work done already and gives the array back.
TEST_F(JobRun, AnUndoThatLeftAReplicaFailsAndFinishesWhenRunAgain) {
    const std::string before = config();
    generate("busy", "clone", "D1 D2");
    ASSERT_EQ(run("script stor1_busy"), "Job complete!\n") << srv->log();
    const std::string cloned = config();
    san->cli("sim fault \"del d\" 8020");  // the first replica's delete
    const std::string status = run("script undo_stor1_busy");
    EXPECT_EQ(status.rfind("Job error: Script error: undo incomplete: srv cli del d", 0), 0) << status;
    EXPECT_NE(status.find("Error 8020: Controller busy"), std::string::npos) << status;
    EXPECT_NE(status.find(" is in use by D"), std::string::npos) << status;  // its container's delete
    EXPECT_NE(config(), before);
    EXPECT_NE(config(), cloned);  // the other replica went
    EXPECT_TRUE(test::file_exists(jobs("stor1_busy.zox")));
    EXPECT_TRUE(test::file_exists(jobs("undo_stor1_busy.zov")));
    EXPECT_FALSE(test::file_exists(jobs("stor1_busy.zov")));
    undo_and_compare("stor1_busy", before);
}

// A clone that grows a mirrorset of two by a member and fails before the
// new member is in (at its init or its replace): the undo puts the
// mirrorset's membership back too.
TEST_F(JobRun, AFailureAfterAMirrorsetGrewGivesItsMembershipBack) {
    struct Case {
        const char* name;
        const char* units;
        const char* fault;
    } cases[] = {
        {"grownreplace", "D2", "\"set M2 replace\" 4020"},
        {"growninit", "D2", "init 2020"},
        {"grownstripe", "D5", "\"set M5B replace\" 4020"},  // its first mirror is in, the second not
    };
    for (const Case& c : cases) {
        const std::string before = config();
        generate(c.name, "clone", c.units);
        san->cli(std::string("sim fault ") + c.fault);
        const std::string name = std::string("stor1_") + c.name;
        const std::string status = run("script " + name);
        EXPECT_EQ(status.rfind("Job error: Script error: CLI cmd error: Error ", 0), 0) << c.name << "\n" << status;
        undo_and_compare(name, before);
    }
}

TEST_F(JobRun, AnAgentLostDuringTheCopyEndsTheJobAndTheUndoRestoresTheArray) {
    const std::string before = config();
    // The container names share the run counter with the log names; the
    // test's Node finds a run's log by its count of starts, so the counter
    // is put back for the restart below.
    const std::string counter = test::read_file(srv->installation().bin() + "zov.seq");
    generate("lost", "clone", "D1");
    test::write_file(srv->installation().bin() + "zov.seq", counter);
    san->cli("sim rate 0");  // the new member never finishes its copy
    std::string status;
    std::thread job([&] { status = run("script stor1_lost"); });
    EXPECT_TRUE(srv->wait_for("executing: script srv waitnormal", 1)) << srv->log();
    san->kill();
    job.join();
    EXPECT_EQ(status.rfind("Job error: Script error: ", 0), 0) << status;
    EXPECT_EQ(srv->count("monitor job failure_"), 1) << srv->log();
    // The agent session does not log in again by itself: the service is
    // restarted once the agent is back.
    ASSERT_TRUE(san->start()) << san->output();
    // Its output file still holds the first agent's start: wait for the second.
    ASSERT_TRUE(test::eventually([&] { return test::occurrences(san->output(), "agent listening") == 2; }))
        << san->output();
    san->cli("sim rate 100000");
    EXPECT_EQ(srv->stop(), 0);
    ASSERT_TRUE(srv->start()) << srv->log();
    undo_and_compare("stor1_lost", before);
}

// A request reaches the server lower-cased; the job keeps the name it was
// saved with, capitals and all.
TEST_F(JobRun, AJobSavedWithCapitalsRunsFromARequestAndNotAgainBeforeItsUndo) {
    const std::string before = config();
    generate("jobB", "clone", "D1");
    ASSERT_EQ(run("script stor1_jobB"), "Job complete!\n") << srv->log();
    EXPECT_TRUE(test::file_exists(jobs("stor1_jobB.zox")));
    EXPECT_EQ(run("script stor1_jobB"), "Job error: Script error: cannot open script file " + jobs("stor1_jobB.zov") +
                                            ": the job has run, and runs again after its undo job undo_stor1_jobB\n");
    undo_and_compare("stor1_jobB", before);
}

TEST_F(JobRun, ARequestWrittenWhileAJobRunsIsRunAfterIt) {
    generate("first", "clone", "D1");
    san->cli("sim rate 0");  // the job waits for its copy until the second request is written
    const std::string stem = jobs("zov0");
    test::write_file(stem + ".ext", "script stor1_first\n");
    ASSERT_TRUE(srv->wait_for("executing: script srv waitnormal")) << srv->log();
    test::write_file(stem + ".ext", "bomb\n");  // another program's request
    san->cli("sim rate 100000");
    EXPECT_TRUE(srv->wait_for("external command: srv srv bomb")) << srv->log();
    EXPECT_TRUE(test::eventually([&] { return test::read_file(stem + ".sta") == "Job error: script bombed\n"; }))
        << test::read_file(stem + ".sta");
    const std::string log = srv->log();
    EXPECT_LT(log.find("executing: script srv monitor job complete"), log.find("external command: srv srv bomb"))
        << log;
    EXPECT_EQ(srv->count("external command: srv srv script stor1_first"), 1);
}

// A second node, "stor", reaches the agent; the server only runs the script.
class JobRunOnAClientStorageHost : public JobRun {
protected:
    std::string server_ini() const override { return "server srv\nstor1 stor sub5\nnoupdateservices\n"; }
};

TEST_F(JobRunOnAClientStorageHost, TheClientRunsTheControllerLinesAndReportsProgress) {
    test::Node stor(*network, "stor", "server srv\nzarn " + san->agent_dir() + "\nnoupdateservices\n");
    ASSERT_TRUE(stor.start()) << stor.output();
    ASSERT_TRUE(stor.wait_for("executing: srv stor clientstart")) << stor.log();

    const std::string before = config();
    generate("remote", "clone", "D1 D2", "stor");
    // The copies stand still until their progress has reached the server,
    // however slowly the job gets to its wait.
    san->cli("sim rate 0");
    std::string status;
    std::thread job([&] { status = run("script stor1_remote"); });
    EXPECT_TRUE(srv->wait_for_output("\npercent ")) << "no progress reached the server\n" << stor.log();
    san->cli("sim rate 100000");
    job.join();
    ASSERT_EQ(status, "Job complete!\n") << srv->log() << stor.log();
    EXPECT_GT(stor.count("executing: srv stor cli "), 10);
    undo_and_compare("stor1_remote", before);
    // The mirror's policy put back after its new member, and the undo's first step.
    EXPECT_EQ(stor.count("executing: srv stor restore policy"), 2);
}

}  // namespace
}  // namespace zov
