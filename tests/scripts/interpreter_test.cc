// The script interpreter on a server without agent or clients: the job's
// script parked as .zox while its undo script is built, the undo script run
// last line first, error-tolerant lines, abort, and the freeze/thaw rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/run_state.h"
#include "interpreter_fixture.h"
#include "nodelink/link_state.h"
#include "platform/clock.h"
#include "scripts/command_executor.h"
#include "scripts/command_line.h"
#include "scripts/owed_reports.h"
#include "scripts/run_marker.h"
#include "scripts/script_interpreter.h"
#include "scripts/script_state.h"

namespace zov {
namespace {

using Interpreter = test::ScriptServer;

TEST(ScriptLines, EveryLineIsReadWhole) {
    const std::string line254(254, 'a'), line300(300, 'b');
    EXPECT_EQ(script_lines(line254 + "\nx\n"), (std::vector<std::string>{line254, "x"}));
    EXPECT_EQ(script_lines(line300 + "\n"), (std::vector<std::string>{line300}));
    EXPECT_EQ(script_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST_F(Interpreter, AScriptWithALineTooLongForOneCommandRunsNothing) {
    // A backup command whose tail, were the line cut after 254 bytes, would
    // run as a command of its own.
    const std::string backup = "srv spawnwait echo " + std::string(232, 'a') + " srv delay 9";
    write_job("stor1_long", job_of(1),
              "srv undo srv # agent_host srv Script undo_stor1_long\nsrv delay 1\n" + backup + "\n");
    EXPECT_EQ(run("stor1_long"), "script line 3 is longer than 254 bytes: nothing run");
    EXPECT_EQ(executed().find("delay"), std::string::npos) << executed();
    std::lock_guard<std::mutex> lock(monitor_mutex);
    EXPECT_EQ(mon_fail_msg, "script line 3 is longer than 254 bytes: nothing run");
}

TEST(FoldLine, ProgramTextKeepsItsCaseAndEveryOtherWordIsLowerCased) {
    struct Case {
        std::string line, folded;
    } cases[] = {
        {"script APP1 spawnwait /opt/Backup/run.sh -Full", "script app1 spawnwait /opt/Backup/run.sh -Full"},
        {"srv MH SPAWN ./quiex SUSPEND2000 sa - Orders\n", "srv mh spawn ./quiex SUSPEND2000 sa - Orders\n"},
        {"srv app1 spawnthaw ./Thaw.sh", "srv app1 spawnthaw ./Thaw.sh"},
        {"script STOR1 cli set D7 disable_access=ALL", "script stor1 cli set d7 disable_access=all"},
        {"srv MH mount stor1_JobB E: 7 100", "srv mh mount stor1_jobb e: 7 100"},
        {"srv c1 spawnwait", "srv c1 spawnwait"},
        {"Srv", "srv"},
    };
    for (Case& c : cases) {
        std::string text = c.line;
        fold_line(text);
        EXPECT_EQ(text, c.folded) << c.line;
    }
}

TEST(SubstituteUnits, ReplacesTheFirstChangedUnitFoundInTheLine) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"stor1 cli add unit d7 m!s!1", "d7 d8 ", "d9 d8 ", "stor1 cli add unit d9 m!s!1"},
        {"stor1 cli set d8 disable_access=all", "d7 d8 ", "d7 d10 ", "stor1 cli set d10 disable_access=all"},
        {"stor1 cli set d8 disable_access=all", "d7 d8 ", "d7 d8 ", "stor1 cli set d8 disable_access=all"},
        {"stor1 cli set d70 x", "d7 ", "d9 ", "stor1 cli set d70 x"},  // whole words only
        {"stor1 cli del d7", "d7 ", "d9 ", "stor1 cli del d9"},      // at the end of the line
        {"a d7 d8  ", "d7 d8 ", "d8 d9 ", "a d8 d8"},                 // one replacement, blanks trimmed
        {"stor1 cli set d8 x", "d7 d8 ", "d7 ", "stor1 cli set d8 x"},  // a unit without partner keeps its name
    };
    for (const Case& c : cases) EXPECT_EQ(substitute_units(c.text, c.from, c.to), c.result) << c.text;
}

TEST_F(Interpreter, AJobBuildsItsUndoScriptWhichRunsBackwardsAndOffersTheJobAgain) {
    write_job("stor1_t", job_of(2),
              "srv status Script t created by ZOV\n"
              "srv undo srv # agent_host srv Script undo_stor1_t\n"
              "srv monitor clone initiated_0\n"
              "srv undo srv delay 1\n"
              "# a comment\n"
              "srv undo srv errorok delay 2\n"
              "srv logtime Splitting off replicated data within 5 seconds\n"
              "srv delay 0\n"
              "srv status complete\n"
              "srv undo srv monitor undo initiated\n");
    EXPECT_EQ(run("stor1_t"), "");
    EXPECT_EQ(script_state, 2);
    EXPECT_TRUE(test::file_exists(jobs("stor1_t.zox")));
    EXPECT_FALSE(test::file_exists(jobs("stor1_t.zov")));
    EXPECT_EQ(test::read_file(jobs("undo_stor1_t.zov")),
              "srv # agent_host srv Script undo_stor1_t\nsrv delay 1\nsrv errorok delay 2\n"
              "srv monitor undo initiated\nsrv # Undo script created\n");
    EXPECT_EQ(executed(), "script srv monitor clone initiated_0\nscript srv delay 0\nscript srv monitor job complete\n");
    EXPECT_NE(log().find("Executing job stor1_t (job 1 since restart)"), std::string::npos);
    EXPECT_NE(log().find(" Splitting off replicated data within 5 seconds"), std::string::npos);
    EXPECT_NE(log().find("Script complete: stor1_t"), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_EQ(monitor_unit_name_array, "unit_name[0] = 'd1'\nunit_name[1] = 'd2'\n");
        EXPECT_EQ(monitor_drive_letter_array, "drive_letter[0] = '(none)'\ndrive_letter[1] = '(none)'\n");
        EXPECT_EQ(mon_fail_msg, "complete");
        EXPECT_EQ(monitor_job_name, "");
    }

    // The undo job: its undo script, last line first.
    write_job("undo_stor1_t", job_of(2), test::read_file(jobs("undo_stor1_t.zov")));
    const std::string before = executed();
    EXPECT_EQ(run("undo_stor1_t"), "");
    EXPECT_EQ(executed().substr(before.size()),
              "script srv monitor undo initiated\nscript srv restore policy stor1_t\nscript srv monitor undo initiated\n"
              "script srv delay 2\nscript srv delay 1\nscript srv monitor job complete\n");
    EXPECT_TRUE(test::file_exists(jobs("stor1_t.zov")));
    EXPECT_FALSE(test::file_exists(jobs("stor1_t.zox")));
    EXPECT_FALSE(test::file_exists(jobs("undo_stor1_t.zov")));
    EXPECT_EQ(jobs_since_restart, 2);
}

TEST_F(Interpreter, AFailingLineEndsTheRunUnlessItIsErrorTolerant) {
    struct Case {
        const char* failing;
        const char* answer;
    } cases[] = {
        {"srv bomb", "script bombed"},
        {"stor9 cli errorok del d5", "client not online"},  // tolerance does not cover a lost node
        {"srv abort", "Script aborted by user"},          // the abort is seen at the next line's end
    };
    for (const Case& c : cases) {
        write_job("stor1_f", job_of(1),
                  std::string("srv undo srv # agent_host srv Script undo_stor1_f\nsrv errorok bomb\n") + c.failing +
                      "\nsrv delay 7\n");
        EXPECT_EQ(run("stor1_f"), c.answer) << c.failing;
        EXPECT_EQ(executed().find("delay 7"), std::string::npos) << c.failing;
        EXPECT_NE(executed().find(std::string("script srv monitor job failure_") + c.answer), std::string::npos);
        EXPECT_FALSE(abort_requested);
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_EQ(mon_fail_msg, c.answer);
        std::rename(jobs("stor1_f.zox").c_str(), jobs("stor1_f.zov").c_str());  // offered again for the next case
    }
}

TEST_F(Interpreter, AnUndoRunsPastItsErrorsButFailsWhenOneLeftSomethingNotUndone) {
    const std::string undo =
        "srv # agent_host srv Script undo_stor1_u\n"
        "srv errorok bomb\n"
        "srv delay 3\n"
        "srv errorok bomb\n"
        "srv # Undo script created\n";
    write_job("undo_stor1_u", job_of(1), undo);
    test::write_file(jobs("stor1_u.zox"), "parked\n");
    const std::string expected = "undo incomplete: srv bomb: script bombed; srv bomb: script bombed";
    EXPECT_EQ(run("undo_stor1_u"), expected);
    EXPECT_NE(executed().find("script srv delay 3\n"), std::string::npos) << executed();
    EXPECT_NE(executed().find("script srv monitor job failure_" + expected), std::string::npos) << executed();
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_EQ(mon_fail_msg, expected);
    }
    // Still offered: the undo job and the parked job stay as they were.
    EXPECT_EQ(test::read_file(jobs("undo_stor1_u.zov")), undo);
    EXPECT_TRUE(test::file_exists(jobs("stor1_u.zox")));
    EXPECT_FALSE(test::file_exists(jobs("stor1_u.zov")));
}

TEST_F(Interpreter, AnAbortDuringTheWaitForAnotherNodeEndsTheRunAtThatLine) {
    // The operator aborts while the application host runs the line; the
    // next line, a waitnormal, clears the request when it starts.
    struct AbortingClock : platform::Clock {
        void sleep_seconds(int) override {
            if (!sleeps++) abort_requested = true;
        }
        int sleeps = 0;
    } aborting;
    platform::set_clock(&aborting);
    correspondent_hosts = " srv app1 ";
    write_job("stor1_a", job_of(1),
              "srv undo srv # agent_host srv Script undo_stor1_a\n"
              "app1 spawnwait resume.cmd\n"
              "srv errorok waitnormal m1 1 5\n"
              "srv delay 7\n");
    EXPECT_EQ(run("stor1_a"), "Script aborted by user");
    platform::set_clock(&clock);
    EXPECT_EQ(executed().find("waitnormal"), std::string::npos) << executed();
    EXPECT_EQ(executed().find("delay 7"), std::string::npos) << executed();
    bool passed_on = false;
    for (const std::string& body : outbox) passed_on = passed_on || body == "srv app1 abort\n";
    EXPECT_TRUE(passed_on);
    EXPECT_FALSE(abort_requested);
}

TEST_F(Interpreter, AFailureAfterTheSuspendSaysTheApplicationIsLeftSuspended) {
    write_job("stor1_s", job_of(1),
              "srv undo srv # agent_host srv Script undo_stor1_s\n"
              "srv undo app1 spawnthaw resume.cmd\n"
              "srv undo app1 # freeze\n"
              "srv delay 0\n"
              "srv bomb\n");
    const std::string expected = "script bombed - application left suspended: run the undo job";
    EXPECT_EQ(run("stor1_s"), expected);
    EXPECT_NE(log().find("executing: script srv monitor job failure_" + expected), std::string::npos);
    std::lock_guard<std::mutex> lock(monitor_mutex);
    EXPECT_EQ(mon_fail_msg, expected);
}

TEST_F(Interpreter, TheResumeOfAnUndoRunsOnlyWhenTheJobStoppedWhileSuspended) {
    // An undo script of a job that stopped between suspend and resume, and
    // of one that ran through (both markers written).
    struct Case {
        const char* name;
        std::string undo;
        bool resumes;
    } cases[] = {
        {"stopped while suspended",
         "srv # agent_host srv Script undo_stor1_z\nsrv spawnthaw true\nsrv # freeze\nsrv delay 0\n", true},
        {"ran through",
         "srv # agent_host srv Script undo_stor1_z\nsrv spawnthaw true\nsrv # freeze\nsrv # thaw\n"
         "srv # Undo script created\n",
         false},
    };
    for (const Case& c : cases) {
        write_job("undo_stor1_z", job_of(1), c.undo);
        test::write_file(jobs("stor1_z.zox"), "parked\n");
        const std::string before = executed();
        run("undo_stor1_z");
        const std::string lines = executed().substr(before.size());
        EXPECT_EQ(lines.find("script srv spawnwait true") != std::string::npos, c.resumes) << c.name << lines;
        EXPECT_EQ(lines.find("spawnthaw"), std::string::npos) << c.name;
    }
}

TEST_F(Interpreter, AMountHostThatDoesNotAnswerLetsNoLineRun) {
    JobDefinition job = job_of(1);
    job.mount_selected = "hosta";
    job.drive_letters = "E:";
    job.mount_units = "d7 ";
    job.mount_luns = "7 ";
    write_job("stor1_m", job, "srv undo srv # agent_host srv Script undo_stor1_m\nsrv delay 0\n");
    EXPECT_EQ(run("stor1_m"), "host is not online");
    EXPECT_EQ(executed(), "script srv monitor job failure_host is not online\n");
    EXPECT_EQ(test::read_file(jobs("undo_stor1_m.zov")), "srv # Undo script created\n");
    std::lock_guard<std::mutex> lock(monitor_mutex);
    EXPECT_EQ(monitor_drive_letter_array, "drive_letter[0] = 'E:'\n");
}

// `job` (of one unit) with its replica d7 (LUN 7) mounted on hosta as E:.
JobDefinition mounted_on_hosta(JobDefinition job) {
    job.mount_selected = "hosta";
    job.drive_letters = "E:";
    job.mount_units = "d7 ";
    job.mount_luns = "7 ";
    job.mount_sizes = "100000 ";
    return job;
}

TEST_F(Interpreter, UnitsAndTheMountLunFollowTheUnitsTheMountHostVerified) {
    // The mount host answers at once: LUN 7 was taken there, it gives 8. The
    // mount line follows the mount host's answer whatever the server's own
    // system is.
    correspondent_hosts = " srv hosta ";
    for (const bool server_nt5 : {true, false}) {
        os_is_nt5 = server_nt5;
        const std::string name = server_nt5 ? "stor1_v5" : "stor1_v4";
        store_in_inbox("hosta srv cloneable none\n");
        store_in_inbox("hosta srv mountverified ok 8 \n");
        write_job(name, mounted_on_hosta(job_of(1)),
                  "srv undo srv # agent_host srv Script undo_" + name + "\n"
                  "srv undo srv delay 0 d7\n"
                  "srv delay 0 d7\n"
                  "hosta mount " + name + " E: 7 100000\n");
        const std::string before = executed();
        run(name);
        const std::string lines = executed().substr(before.size());
        EXPECT_NE(lines.find("script srv delay 0 d8\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("script hosta mount " + name + " e: 8 100000\n"), std::string::npos) << lines;
        EXPECT_NE(test::read_file(jobs("undo_" + name + ".zov")).find("srv delay 0 d8\n"), std::string::npos);
    }
}

TEST_F(Interpreter, TheUndoOfAJobThatFailedBeforeItsMountGivesTheReservedSlotsBack) {
    correspondent_hosts = " srv hosta ";
    store_in_inbox("hosta srv cloneable none\n");
    store_in_inbox("hosta srv mountverified ok 7 \n");
    write_job("stor1_early", mounted_on_hosta(job_of(1)),
              "srv undo srv # agent_host srv Script undo_stor1_early\n"
              "srv bomb\n"
              "srv undo hosta dismount stor1_early\n"
              "hosta mount stor1_early E: 7 100000\n");
    EXPECT_EQ(run("stor1_early"), "script bombed");
    const std::string undo = test::read_file(jobs("undo_stor1_early.zov"));
    EXPECT_NE(undo.find("hosta dismount stor1_early\n"), std::string::npos) << undo;
    // The release stands before the agent host's line, which the undo still finds.
    store_in_inbox("hosta srv done dismount\n");
    write_job("undo_stor1_early", job_of(1), undo);
    const std::string before = executed();
    run("undo_stor1_early");
    EXPECT_NE(executed().find("script srv restore policy stor1_early\n", before.size()), std::string::npos)
        << executed().substr(before.size());
}

// An aborted or timed-out wait leaves its command running on its node: the
// report that node sends for it later must not pass for the report of the
// next job's command of the same word, or the next job splits before its
// own application is suspended.
TEST_F(Interpreter, ALateReportOfAnEarlierCommandEndsNoLaterWait) {
    forget_owed_reports();
    correspondent_hosts = " srv c1 ";
    std::string answer;
    wait_for_done("script c1 spawnwait ./suspend.sh", 2, answer, *link);  // the earlier job gives up
    ASSERT_EQ(answer, "command timeout");
    store_in_inbox("c1 srv done spawnwait\n");  // its late report
    write_job("stor1_next", job_of(1),
              "srv undo srv # agent_host srv Script undo_stor1_next\nc1 spawnwait ./suspend.sh\nsrv delay 1\n");
    EXPECT_EQ(run("stor1_next"), "command timeout");  // its own report never came
    EXPECT_EQ(executed().find("delay 1"), std::string::npos) << executed();
    EXPECT_NE(log().find("late report of an earlier command taken: c1 srv done spawnwait"), std::string::npos)
        << log();
    forget_owed_reports();
}

TEST_F(Interpreter, WaitForDoneTakesTheReportAndShowsProgressMetOnTheWay) {
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        monitor_state_array = "state[0] = 'clone initiated_0'\n";
    }
    // Scanned newest first: the percentage, then the report.
    store_in_inbox("stor srv done waitnormal\n");  // another command's report stays
    store_in_inbox("stor srv done cli CLI cmd error: Error 2000\n");
    store_in_inbox("stor srv percent 45\n");
    std::string answer;
    wait_for_done("script stor cli del d9", 10, answer, *link);
    EXPECT_EQ(answer, "cli cmd error: error 2000");
    EXPECT_EQ(percent_done, 45);
    {
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_EQ(monitor_state_array, "state[0] = 'clone initiated_45'\n");
    }
    wait_for_done("script stor waitnormal m1 45 50000", 10, answer, *link);
    EXPECT_EQ(answer, "");

    // Only the node the command went to reports it: another node's late
    // report of the same word stays where it is.
    store_in_inbox("c2 srv done cli ok\n");
    wait_for_done("script stor cli show d1", 5, answer, *link);
    EXPECT_EQ(answer, "command timeout");
    EXPECT_EQ(inbox[static_cast<std::size_t>(inbox_position)], "c2 srv done cli ok\n");
    reset_node_link_state();
    wait_for_done("script stor waitnormal m1 45 50000", 51000, answer, *link);
    EXPECT_EQ(answer, "remote host not responding");  // 300 polls without a word
    EXPECT_LT(clock.slept, 400);

    // An abort passes the command's abort on after 20 polls of grace.
    abort_requested = true;
    wait_for_done("script stor waitnormal m1 45 50000", 51000, answer, *link);
    abort_requested = false;
    bool sent = false;
    for (const std::string& body : outbox) sent = sent || body == "srv stor abort\n";
    EXPECT_TRUE(sent);
}

TEST_F(Interpreter, AMissingScriptStartsNothing) {
    EXPECT_EQ(run("stor1_none"), "cannot open script file " + jobs("stor1_none.zov"));
    EXPECT_EQ(script_state, 0);
    EXPECT_FALSE(test::file_exists(jobs("undo_stor1_none.zov")));
    EXPECT_EQ(executed(), "");
}

TEST_F(Interpreter, AJobSavedWithCapitalsRunsUnderItsLowerCasedNameAndKeepsItsSpelling) {
    write_job("stor1_jobB", job_of(1), "srv undo srv # agent_host srv Script undo_stor1_jobB\nsrv undo srv delay 1\n");
    EXPECT_EQ(run("stor1_jobb"), "");
    EXPECT_NE(log().find("Executing job stor1_jobB "), std::string::npos) << log();
    EXPECT_TRUE(test::file_exists(jobs("stor1_jobB.zox")));
    EXPECT_TRUE(test::file_exists(jobs("undo_stor1_jobB.zov")));
    write_job("undo_stor1_jobB", job_of(1), test::read_file(jobs("undo_stor1_jobB.zov")));
    EXPECT_EQ(run("undo_stor1_jobb"), "");
    EXPECT_EQ(executed(), "script srv monitor job complete\nscript srv monitor undo initiated\n"
                          "script srv restore policy stor1_jobB\nscript srv delay 1\nscript srv monitor job complete\n");
    // Offered again as it was saved, and no file in another spelling.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(jobs(""))) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"stor1_jobB.zoj", "stor1_jobB.zov", "temp.job", "undo_stor1_jobB.zoj"}));
}

TEST_F(Interpreter, AJobThatCannotStartSaysWhyOnTheMonitorInPlaceOfTheLastRun) {
    write_job("stor1_t", job_of(2), "srv undo srv # agent_host srv Script undo_stor1_t\nsrv delay 0\n");
    ASSERT_EQ(run("stor1_t"), "");  // the monitor shows its "job complete"
    write_job("stor1_Twice", job_of(1), "srv delay 0\n");
    test::write_file(jobs("stor1_TWICE.zov"), "srv delay 0\n");
    test::write_file(jobs("stor1_nojob.zov"), "srv delay 0\n");
    struct Case {
        const char* job;
        std::string why;
    } cases[] = {
        {"stor1_t", "cannot open script file " + jobs("stor1_t.zov") +
                        ": the job has run, and runs again after its undo job undo_stor1_t"},
        {"stor1_twice", "job name stor1_twice matches several job files: stor1_TWICE.zov stor1_Twice.zov"},
        {"stor1_nojob",
         "cannot open script: ^" + jobs("temp.job") + "^: cannot open job file " + jobs("stor1_nojob.zoj")},
        {"../stor1_t", "invalid job name: ../stor1_t"},
    };
    for (const Case& c : cases) {
        int reply_kind = 0, timeout = 0;
        std::string answer;
        execute_command(*link, *parser, *session, std::string("srv srv script ") + c.job, reply_kind, timeout, answer);
        EXPECT_EQ(answer, "Script error: " + c.why) << c.job;
        EXPECT_NE(script_state, 1) << c.job;  // no job shows as running
        std::lock_guard<std::mutex> lock(monitor_mutex);
        EXPECT_EQ(mon_fail_msg, c.why) << c.job;
        EXPECT_EQ(monitor_state_array, "state[0] = 'job failure_" + c.why + "'\n") << c.job;
        EXPECT_EQ(monitor_unit_name_array, "") << c.job;
        EXPECT_EQ(monitor_drive_letter_array, "") << c.job;
    }
    EXPECT_EQ(executed().find("delay 0", executed().find("monitor job complete")), std::string::npos) << executed();
}

// The jobs directory may hold what others planted: a script that is a FIFO
// must not block the main loop, and an undo script that is a link must not
// make the service append to whatever it names.
TEST_F(Interpreter, ScriptsThatAreNotPlainFilesAreRefused) {
    ASSERT_EQ(mkfifo(jobs("stor1_fifo.zov").c_str(), 0644), 0);
    EXPECT_EQ(run("stor1_fifo"), "cannot open script file " + jobs("stor1_fifo.zov"));
    EXPECT_EQ(executed(), "");

    const std::string target = dir / "elsewhere.txt";
    test::write_file(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), jobs("undo_stor1_l.zov").c_str()), 0);
    write_job("stor1_l", job_of(1), "srv undo srv delay 1\nsrv delay 0\n");
    run("stor1_l");
    EXPECT_EQ(test::read_file(target), "kept\n");
    struct stat undo = {};
    ASSERT_EQ(lstat(jobs("undo_stor1_l.zov").c_str(), &undo), 0);
    EXPECT_TRUE(S_ISREG(undo.st_mode));  // the run replaced the link with a script of its own
}

// A job that ends early after its suspend line ran and before its resume
// line resumes the application at once, whatever ended it; the undo then
// finds the application resumed and does not resume it again. With
// "noearlyresume" the application is left to the undo, as it always was.
TEST_F(Interpreter, AJobEndingEarlyWhileSuspendedResumesTheApplicationOnce) {
    // The stop case's stop request comes during its "delay 5".
    struct StoppingClock : test::CountedClock {
        void sleep_seconds(int seconds) override {
            CountedClock::sleep_seconds(seconds);
            if (stop_on_delay && seconds == 5) stop_requested = true;
        }
        bool stop_on_delay = false;
    } stopping;
    platform::set_clock(&stopping);
    struct Case {
        const char* name;
        const char* ending;
        bool early;
        std::string answer;
    } cases[] = {
        {"failure", "srv bomb", true, "script bombed - application resumed"},
        {"abort", "srv abort", true, "Script aborted by user - application resumed"},
        {"stop", "srv delay 5", true, "service stopping - application resumed"},
        {"noearlyresume", "srv bomb", false, "script bombed - application left suspended: run the undo job"},
    };
    const std::string resumes = program_dir_ + "resumed.txt";
    for (const Case& c : cases) {
        std::remove(resumes.c_str());
        early_resume = c.early;
        stopping.stop_on_delay = c.name == std::string("stop");
        write_job("stor1_r", job_of(1),
                  "srv undo srv # agent_host srv Script undo_stor1_r\n"
                  "srv status Suspending user application\n"
                  "srv undo srv spawnthaw echo resumed >> resumed.txt\n"
                  "srv undo srv # freeze\n"
                  "srv delay 0\n" +  // the suspend line
                      std::string(c.ending) +
                      "\n"
                      "srv delay 7\n"
                      "srv status Continuing user application\n"
                      "srv spawnwait echo resumed >> resumed.txt\n"
                      "srv undo srv # thaw\n");
        const std::string before = executed();
        const std::size_t logged = log().size();
        EXPECT_EQ(run("stor1_r"), c.answer) << c.name;
        stop_requested = false;
        const std::string lines = executed().substr(before.size());
        EXPECT_EQ(lines.find("delay 7"), std::string::npos) << c.name << lines;
        EXPECT_NE(lines.find("script srv monitor job failure_" + c.answer), std::string::npos) << c.name << lines;
        EXPECT_EQ(test::read_file(resumes), c.early ? "resumed\n" : "") << c.name;
        EXPECT_EQ(log().find("application resumed: srv spawnwait echo resumed >> resumed.txt", logged) !=
                      std::string::npos,
                  c.early)
            << c.name;
        {
            std::lock_guard<std::mutex> lock(monitor_mutex);
            EXPECT_EQ(mon_fail_msg, c.answer) << c.name;
        }

        // The undo: complete, and the application resumed exactly once.
        write_job("undo_stor1_r", job_of(1), test::read_file(jobs("undo_stor1_r.zov")));
        EXPECT_EQ(run("undo_stor1_r"), "") << c.name;
        EXPECT_EQ(test::read_file(resumes), "resumed\n") << c.name;
        EXPECT_TRUE(test::file_exists(jobs("stor1_r.zov"))) << c.name;  // offered again
    }
    early_resume = true;
    platform::set_clock(&clock);
}

// A stop ends the run at the line it is on: no later line starts, the job
// fails "service stopping", its undo stays offered, and a marker tells the
// next start that the run was cut short and by what. A run that ended by
// itself leaves no marker; one that never reached its end (the process
// killed) leaves the one it wrote at its start.
TEST_F(Interpreter, AStopEndsTheRunAtItsLineAndTheNextStartSaysSo) {
    struct StoppingClock : platform::Clock {
        void sleep_seconds(int seconds) override {
            sleeps.push_back(seconds);
            if (seconds == 5) stop_requested = true;
        }
        std::vector<int> sleeps;
    } stopping;
    platform::set_clock(&stopping);
    write_job("stor1_c", job_of(1),
              "srv undo srv # agent_host srv Script undo_stor1_c\n"
              "srv undo srv delay 1\n"
              "srv delay 5\n"
              "srv undo srv delay 2\n"
              "srv delay 6\n");
    EXPECT_EQ(run("stor1_c"), "service stopping");
    stop_requested = false;
    platform::set_clock(&clock);
    EXPECT_EQ(executed(), "script srv delay 5\nscript srv monitor job failure_service stopping\n");
    EXPECT_EQ(test::read_file(jobs("undo_stor1_c.zov")),
              "srv # agent_host srv Script undo_stor1_c\nsrv delay 1\nsrv # Undo script created\n");
    EXPECT_TRUE(test::file_exists(jobs("stor1_c.zox")));
    // Nor are the console's 12 s of showing the end waited.
    EXPECT_EQ(std::count(stopping.sleeps.begin(), stopping.sleeps.end(), 12), 0);
    EXPECT_EQ(test::read_file(jobs("stor1_c.running")), "a stop of the service at line 3 (srv delay 5)\n");

    // A job that ran to its end, and one whose process died while it ran.
    write_job("stor1_d", job_of(1), "srv undo srv # agent_host srv Script undo_stor1_d\nsrv delay 0\n");
    EXPECT_EQ(run("stor1_d"), "");
    EXPECT_FALSE(test::file_exists(jobs("stor1_d.running")));
    test::write_file(jobs("stor1_k.zox"), "parked\n");
    test::write_file(jobs("stor1_k.running"), "running\n");
    test::write_file(jobs("stor1_gone.running"), "running\n");  // its job was deleted since

    report_cut_short_runs();
    EXPECT_NE(log().find("job stor1_c was cut short by a stop of the service at line 3 (srv delay 5); its undo job "
                         "undo_stor1_c is offered"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("job stor1_k was cut short by an end of the service that no stop announced"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("stor1_d was cut short"), std::string::npos);
    EXPECT_EQ(log().find("stor1_gone"), std::string::npos);
    for (const char* job : {"stor1_c", "stor1_k", "stor1_gone"}) {
        EXPECT_FALSE(test::file_exists(jobs(std::string(job) + ".running"))) << job;  // told once
    }
}

// A lost node has its grace to come back and report; a stop ends the wait,
// except for a resume that the ending job still owes its application.
TEST_F(Interpreter, WaitForDoneEndsForALostNodeAfterItsGraceAndForAStop) {
    struct Case {
        const char* behaviour;
        int stop_at, lost_at, reported_at;  // the poll at which it happens; 0: never
        OnStop on_stop;
        const char* answer;
        long long slept;
        // Lost and back between the command's send and the wait: it went out
        // on a link that is gone, and no report of it will come.
        bool lost_before_the_wait = false;
    } cases[] = {
        {"lost and silent", 0, 2, 0, OnStop::ends_wait, "connection lost with stor", 2 + 4},
        {"lost and back before the wait", 0, 0, 0, OnStop::ends_wait, "connection lost with stor", 4, true},
        {"lost but reporting within the grace", 0, 2, 5, OnStop::ends_wait, "", 5},
        {"a stop ends it", 3, 0, 0, OnStop::ends_wait, "service stopping", 3},
        {"a resume in a stop goes on", 3, 0, 6, OnStop::gives_a_minute, "", 6},
        {"but not for ever", 3, 0, 0, OnStop::gives_a_minute, "command timeout", 3 + 60},
    };
    lost_node_grace = 4;
    for (const Case& c : cases) {
        reset_node_link_state();
        count_client_link("stor", +1);
        struct EventClock : platform::Clock {
            void sleep_seconds(int seconds) override {
                slept += seconds;
                if (slept == c.stop_at) stop_requested = true;
                if (slept == c.lost_at) count_client_link("stor", -1);
                if (slept == c.reported_at) store_in_inbox("stor srv done spawnwait\n");
            }
            explicit EventClock(const Case& c) : c(c) {}
            const Case& c;
            long long slept = 0;
        } events(c);
        platform::set_clock(&events);
        std::string answer = "stale";
        const long losses = losses_of_target("script stor spawnwait resume.cmd");
        if (c.lost_before_the_wait) {
            count_client_link("stor", -1);
            count_client_link("stor", +1);
        }
        wait_for_done("script stor spawnwait resume.cmd", 1000, answer, *link, c.on_stop, losses);
        platform::set_clock(&clock);
        stop_requested = false;
        EXPECT_EQ(answer, c.answer) << c.behaviour;
        EXPECT_EQ(events.slept, c.slept) << c.behaviour;
    }
    lost_node_grace = default_lost_node_grace;
}

}  // namespace
}  // namespace zov
