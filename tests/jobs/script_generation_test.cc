// Scripts generated from the plans of simulated arrays, compared line by line
// with the expected scripts in scripts/ (ZOV_UPDATE_EXPECTED=1 rewrites
// them from what is generated, for review).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "core/run_state.h"
#include "jobs/job_definition.h"
#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "storage/eligibility.h"
#include "storage/storage_fixture.h"
#include "storage/storage_state.h"
#include "support/recording_clock.h"

namespace zov {
namespace {

const std::string source_dir = ZOV_SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The undo lines (without their host) of which one must stand before a
// line that makes or grows something on the array or a host: the work may
// be done and its answer lost. A word ending in "=" matches any value.
std::vector<std::vector<std::string>> undos_needed_before(const std::vector<std::string>& w) {
    if (w.size() >= 3 && w[1] == "mount") return {{"dismount", w[2]}};
    if (w.size() < 5 || w[1] != "cli") return {};
    const std::string& verb = w[2];
    if (verb == "mirror") return {{"cli", "errorok", "unmirror", w[3]}};
    if (verb == "add") return {{"cli", "errorok", "del", w[4]}};
    if (verb != "set") return {};
    const std::string setting = w[4].substr(0, w[4].find('=') + 1);
    const std::string value = w[4].substr(setting.size());
    if (setting == "members=") return {{"cli", "errorok", "set", w[3], "members="}};
    if (setting == "replace=") return {{"cli", "errorok", "reduce", value}};
    if (setting == "enable_access=") {
        return {{"cli", "errorok", "del", w[3]}, {"cli", "errorok", "set", w[3], "disable_access=" + value}};
    }
    return {};
}

bool matches(const std::vector<std::string>& undo, const std::vector<std::string>& wanted) {
    if (undo.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < undo.size(); ++i) {
        const std::string& word = wanted[i];
        const bool any_value = word.back() == '=';
        if (any_value ? undo[i].rfind(word, 0) != 0 : undo[i] != word) return false;
    }
    return true;
}

// Every line of `script` that makes something has its undo written before it.
void expect_undo_written_first(const std::string& name, const std::string& script) {
    std::vector<std::vector<std::string>> undos;
    for (const std::string& line : lines_of(script)) {
        std::vector<std::string> w = words_of(line);
        if (w.size() > 2 && w[1] == "undo") {
            undos.emplace_back(w.begin() + 3, w.end());
            continue;
        }
        const auto needed = undos_needed_before(w);
        if (needed.empty()) continue;
        bool found = false;
        for (const auto& undo : undos) {
            for (const auto& wanted : needed) found = found || matches(undo, wanted);
        }
        EXPECT_TRUE(found) << name << ": no undo before \"" << line << "\"";
    }
}

JobDefinition job_of(const std::string& method, const std::string& units) {
    JobDefinition job;
    job.owner = "None";
    job.drive_letters = "None";
    job.clone_unit_selected = units;
    job.clone_snap_peer = method;
    job.pre_selected = job.post_selected = "None";
    job.pre_file_return = job.post_file_return = "nowait";
    job.source_selected = "app1";
    job.mount_selected = "None";
    job.port_num = job.conn_cont = "";
    job.bu_app_name = "None";
    job.backup_return = "nowait";
    return job;
}

class ScriptGeneration : public test::StorageHost {
protected:
    void SetUp() override {
        ASSERT_TRUE(start("../../jobs/scenarios/every_kind.scn", "SUB5"));
        std::filesystem::create_directories(program_dir + "jobs");
        build_unit_list(*parser, *session);  // the console's storage view
        host_name = "srv";
        storage_host_entry = "stor1 sub5";
        mount_connection = "none";
    }
    void TearDown() override {
        ccl_required = false;
        test::StorageHost::TearDown();
    }

    // Validation's plan for the job's units, then the script of job `name`.
    std::string generate(const std::string& name, const JobDefinition& job, std::string& error) {
        std::string plan_error;
        make_cloneable_list(*parser, *session, job.clone_unit_selected, job.clone_snap_peer == "snap" ? "snap" : "clone",
                            plan_error);
        EXPECT_EQ(plan_error, "") << name;
        {
            std::lock_guard<std::mutex> lock(job_mutex);
            current_job = job;
        }
        create_script(name, error);
        return test::read_file(program_dir + "jobs/stor1_" + name + ".zov");
    }

    void expect_script(const std::string& name, const std::string& script) {
        const std::string path = source_dir + "/tests/jobs/scripts/" + name + ".zov";
        if (std::getenv("ZOV_UPDATE_EXPECTED")) test::write_file(path, script);
        const std::vector<std::string> got = lines_of(script), expected = lines_of(test::read_file(path));
        for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
            EXPECT_EQ(i < got.size() ? got[i] : "(no line)", i < expected.size() ? expected[i] : "(no line)")
                << name << " line " << i + 1;
        }
    }
};

TEST_F(ScriptGeneration, ScriptsOfEveryContainerTypeAndMethod) {
    struct Case {
        const char* name;
        JobDefinition job;
        std::string connection;
        bool ccl;
    };
    std::vector<Case> cases;
    {
        JobDefinition clone = job_of("clone", "D1 D2 D3 D4 D5");
        clone.pre_selected = "C:\\Tools\\QUIEX SUSPEND2000 payroll";
        clone.post_selected = "C:\\Tools\\quiex RESUME2000 payroll";
        cases.push_back({"clone_every_kind", clone, "none", false});
    }
    cases.push_back({"snap_every_kind", job_of("snap", "D1 D2 D3 D4 D5 D6"), "none", false});
    {
        JobDefinition peer = job_of("peer", "D1 D4");
        peer.pre_selected = "freeze.bat db";
        peer.pre_file_return = "wait";
        peer.post_selected = "thaw.bat db";
        peer.mount_selected = "hosta";
        peer.drive_letters = "E: F:";
        peer.bu_app_name = "backup.exe /all";
        peer.backup_return = "wait";
        cases.push_back({"peer_mounted", peer, "HOSTA1", false});
    }
    {
        JobDefinition mounted = job_of("clone", "D2 D5");
        mounted.mount_selected = "hosta";
        mounted.drive_letters = "G:";  // the second replica gets access, no letter
        mounted.post_selected = "resume.cmd";
        mounted.post_file_return = "wait";
        cases.push_back({"clone_mounted", mounted, "HOSTA1", true});
    }
    cases.push_back({"snap_single_disk_ccl", job_of("snap", "D1"), "none", true});
    for (Case& c : cases) {
        ccl_required = c.ccl;
        mount_connection = c.connection;
        std::string error;
        const std::string script = generate(c.name, c.job, error);
        EXPECT_EQ(error, "") << c.name;
        expect_script(c.name, script);
        expect_undo_written_first(c.name, script);
    }
}

TEST_F(ScriptGeneration, SnapshotOfOneDiskWithTheCommandConsoleLun) {
    ccl_required = true;
    std::string error;
    const std::string script = generate("one", job_of("snap", "D1"), error);
    // D1..D6 exist and LUN 0 is the console LUN's: the replica is d7.
    EXPECT_NE(script.find("stor1 cli add snap d7 DISK40000  D1\n"), std::string::npos) << script;
    JobDefinition written;
    load_job_lines(test::read_file(program_dir + "jobs/stor1_one.zoj"), written);
    EXPECT_EQ(written.mount_units, "d7 ");
    EXPECT_EQ(written.mount_luns, "7 ");
    EXPECT_EQ(written.unit_count, 1);
    EXPECT_EQ(written.offset, 0);
    EXPECT_EQ(test::read_file(program_dir + "jobs/undo_stor1_one.zoj"),
              test::read_file(program_dir + "jobs/stor1_one.zoj"));
    EXPECT_EQ(script.find(" mount "), std::string::npos);
}

TEST_F(ScriptGeneration, NoJobsDirectoryMeansNoScript) {
    std::filesystem::remove_all(program_dir + "jobs");
    std::string error;
    generate("lost", job_of("clone", "D1"), error);
    EXPECT_EQ(error, "cannot create script file(s)");
    EXPECT_NE(test::read_file(log_path).find("cannot create script file(s)"), std::string::npos);
}

TEST_F(ScriptGeneration, WithoutMountHostAUnitFrom100OnNumbersItsReplicasFrom100On) {
    ASSERT_TRUE(start("../../sim/scenarios/mixed.scn", "SUB9"));
    std::filesystem::create_directories(program_dir + "jobs");
    build_unit_list(*parser, *session);
    host_name = "srv";
    storage_host_entry = "stor1 sub9";
    ccl_required = true;
    std::string error;
    const std::string script = generate("high", job_of("clone", "D101"), error);
    EXPECT_EQ(error, "");
    // D101..D103 exist; 100 is skipped for the command console LUN.
    EXPECT_NE(script.find("stor1 cli add unit d104 s!s!"), std::string::npos) << script;
    JobDefinition written;
    load_job_lines(test::read_file(program_dir + "jobs/stor1_high.zoj"), written);
    EXPECT_EQ(written.offset, 100);
    EXPECT_EQ(written.mount_units, "d104 ");
    EXPECT_EQ(written.mount_luns, "4 ");
}

TEST_F(ScriptGeneration, ARefreshAfterTheSelectionDoesNotScriptOtherUnits) {
    // Validation plans D1 alone; the console's refresh then replans every
    // unit (each with all free disks) before the job is confirmed.
    std::string plan_error;
    make_cloneable_list(*parser, *session, "D1", "clone", plan_error);
    build_unit_list(*parser, *session);
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job = job_of("clone", "D1");
    }
    std::string error;
    create_script("only", error);
    EXPECT_EQ(error, "");
    const std::string script = test::read_file(program_dir + "jobs/stor1_only.zov");
    EXPECT_NE(script.find("Cloning JBOD unit D1"), std::string::npos) << script;
    for (const char* other : {"M2", "M3", "S4", "M5A", "R6"}) EXPECT_EQ(script.find(other), std::string::npos) << other;

    // Two selected units that the refreshed plan gives the same free disk:
    // nothing is written and the operator is told to save again.
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job = job_of("clone", "D1 D2");
    }
    create_script("both", error);
    EXPECT_EQ(error, "replication plan does not match the selection: save the job again");
    EXPECT_FALSE(test::file_exists(program_dir + "jobs/stor1_both.zov"));
}

// A job the interpreter could not run whole is not written at all: no
// replica without a unit number, no script line cut into two commands, no
// field that its job file would cut.
TEST_F(ScriptGeneration, AJobThatCannotBeWrittenWholeWritesNothing) {
    ccl_required = true;
    mount_connection = "HOSTA1";
    struct Case {
        const char* name;
        JobDefinition job;
        int highest_lun;
        std::string error;
    };
    JobDefinition two_units = job_of("clone", "D1 D2");
    two_units.mount_selected = "hosta";  // D1..D6 exist: LUN 7 is the only one left
    JobDefinition long_backup = job_of("clone", "D1");
    long_backup.mount_selected = "hosta";
    long_backup.bu_app_name = "echo " + std::string(234, 'a');  // its job-file line: 251 bytes
    long_backup.backup_return = "wait";
    JobDefinition long_owner = job_of("clone", "D1");
    long_owner.owner = std::string(250, 'o');
    const Case cases[] = {
        {"numbers", two_units, 7, "no free unit number left for a replica in D1 to D7"},
        {"line", long_backup, 99, "a script line would be 255 bytes, more than 254: hosta spawnwait echo aaa"},
        {"field", long_owner, 99, "the job file cannot hold owner whole (254 bytes a line)"},
    };
    for (const Case& c : cases) {
        max_lun = c.highest_lun;
        std::string error;
        generate(c.name, c.job, error);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name;
        for (const std::string file : {"stor1_", "undo_stor1_"}) {
            for (const char* suffix : {".zov", ".zoj"}) {
                EXPECT_FALSE(test::file_exists(program_dir + "jobs/" + file + c.name + suffix)) << c.name << suffix;
            }
        }
    }
    // The console's check refuses the first one before it is confirmed.
    std::string plan_error;
    make_cloneable_list(*parser, *session, "D1 D2", "clone", plan_error);
    max_lun = 7;
    EXPECT_EQ(check_replica_numbers(two_units), "- NO FREE UNIT NUMBER FOR 1 OF 2 REPLICAS IN D1 TO D7");
    EXPECT_EQ(check_replica_numbers(long_backup), "");
    max_lun = 99;
}

TEST_F(ScriptGeneration, StripesOfMirrorsOfThreeMembers) {
    ASSERT_TRUE(start("../../jobs/scenarios/full_mirrors.scn", "SUB7"));
    std::filesystem::create_directories(program_dir + "jobs");
    build_unit_list(*parser, *session);
    host_name = "srv";
    storage_host_entry = "stor1 sub7";
    std::string error;
    // D1 splits a member of each of its full mirrors and uses no free disk:
    // the disks its plan names stay free and D2 takes the first of them.
    std::string script = generate("full", job_of("clone", "D1 D2"), error);
    EXPECT_EQ(error, "");
    EXPECT_NE(script.find("stor1 cli reduce  DISK10200 DISK20200\n"), std::string::npos) << script;
    EXPECT_NE(script.find("stor1 cli mirror DISK30000 j!s!"), std::string::npos) << script;
    EXPECT_NE(script.find("stor1 cli init DISK40000 \n"), std::string::npos) << script;
    EXPECT_EQ(script.find("members=4"), std::string::npos) << script;
    expect_undo_written_first("full", script);

    // D3: its full small mirror gives its last member; its two-member mirror
    // of large disks gets the large disk the plan picked for it, not the
    // small one picked for the full mirror.
    script = generate("mixed", job_of("clone", "D3"), error);
    EXPECT_EQ(error, "");
    EXPECT_NE(script.find("stor1 cli set M3B replace=DISK40100\n"), std::string::npos) << script;
    EXPECT_NE(script.find("stor1 cli reduce  DISK30300 DISK40100\n"), std::string::npos) << script;
    EXPECT_EQ(script.find("DISK40000"), std::string::npos) << script;
    expect_undo_written_first("mixed", script);
}

// The numbers of the container names (j!s!N, m!s!N, s!s!N) in `script`.
std::set<int> container_numbers(const std::string& script) {
    std::set<int> numbers;
    const std::regex name("[jms]!s!([0-9]+)");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), name); it != std::sregex_iterator(); ++it) {
        numbers.insert(std::stoi((*it)[1]));
    }
    return numbers;
}

// How many times the file `name` of the directory that `watch` watches
// was closed after writing since the last look.
int writes_of(int watch, const std::string& name) {
    int writes = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_CLOSE_WRITE) && event->len > 0 && name == event->name) ++writes;
            at += sizeof(inotify_event) + event->len;
        }
    }
    return writes;
}

// A job's many container names cost one write of zov.seq, made before the
// script is: the counter then holds the last of them, and the next job's
// names come after it. A counter that cannot be written saves nothing, so
// that no name of the script can be handed out again.
TEST_F(ScriptGeneration, TheRunCounterIsWrittenOnceForAllOfAScriptsNames) {
    const std::string seq = program_dir + "zov.seq";
    test::write_file(seq, "41\n");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Opens are watched too: inotify merges an event into the same one
    // before it, unread, and each write's close follows an open.
    ASSERT_GE(inotify_add_watch(watch, program_dir.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
    std::string error;
    const std::string script = generate("many", job_of("clone", "D1 D2 D3 D4 D5"), error);
    ASSERT_EQ(error, "");
    const std::set<int> numbers = container_numbers(script);
    ASSERT_GE(numbers.size(), 10u) << script;
    EXPECT_EQ(*numbers.begin(), 42);
    EXPECT_EQ(*numbers.rbegin(), 41 + static_cast<int>(numbers.size()));  // one number a name, none twice
    EXPECT_EQ(test::read_file(seq), std::to_string(*numbers.rbegin()) + "\n");
    EXPECT_EQ(writes_of(watch, "zov.seq"), 1);
    close(watch);

    const std::string next = generate("next", job_of("clone", "D4"), error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(*container_numbers(next).begin(), *numbers.rbegin() + 1) << next;

    test::RecordingClock clock;  // the writer's retries are not waited out
    std::filesystem::remove(seq);
    std::filesystem::create_directory(seq);
    generate("unrecorded", job_of("clone", "D4"), error);
    EXPECT_EQ(error, "cannot write zov.seq");
    EXPECT_FALSE(test::file_exists(program_dir + "jobs/stor1_unrecorded.zov"));
    EXPECT_FALSE(test::file_exists(program_dir + "jobs/stor1_unrecorded.zoj"));
}

}  // namespace
}  // namespace zov
