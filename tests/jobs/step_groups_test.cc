// The step groups' exact lines where they depend on their arguments.
#include <gtest/gtest.h>

#include "jobs/step_groups.h"

namespace zov {
namespace {

JobDefinition job_with(const std::string& pre, const std::string& pre_return, const std::string& post,
                       const std::string& post_return) {
    JobDefinition job;
    job.pre_selected = pre;
    job.pre_file_return = pre_return;
    job.post_selected = post;
    job.post_file_return = post_return;
    return job;
}

TEST(StepGroups, MakeMirrorCountsTheMembersBeforeAndAfter) {
    JobDefinition job;
    ScriptText s{"srv", "stor1", job, "", ""};
    write_make_mirror(s, "disk1", 1, "disk2", "j!s!7");
    EXPECT_EQ(s.text,
              "srv undo stor1 cli errorok unmirror disk1\n"
              "stor1 cli mirror disk1 j!s!7\n"
              "stor1 cli set j!s!7 nopolicy\n"
              "srv undo stor1 cli errorok set j!s!7 members=1\n"
              "stor1 cli set j!s!7 members=2\n"
              "srv status Normalizing clone\n"
              "stor1 cli init disk2\n"
              "srv undo stor1 cli errorok reduce disk2\n"
              "srv undo stor1 waitnormal errorok j!s!7 45 50000\n"
              "stor1 cli set j!s!7 replace=disk2\n");
}

TEST(StepGroups, AddMemberGivesTheMembershipBackOnlyAfterTheNewMemberIsReduced) {
    JobDefinition job;
    ScriptText s{"srv", "stor1", job, "", "stor1_t"};
    write_add_member(s, "M2", 2, "disk5");
    EXPECT_EQ(s.text,
              "stor1 capture policy M2 stor1_t\n"
              "stor1 cli set M2 nopolicy\n"
              "srv undo stor1 cli errorok set M2 members=2\n"
              "stor1 cli set M2 members=3\n"
              "srv status Normalizing clone\n"
              "stor1 cli init disk5\n"
              "srv undo stor1 cli errorok reduce disk5\n"
              "stor1 cli set M2 replace=disk5\n"
              "stor1 restore policy stor1_t\n");
}

TEST(StepGroups, SplitMemberPutsTheDiskBackOnlyIntoAMirrorItCameFrom) {
    JobDefinition job;
    ScriptText plain{"srv", "stor1", job, "", ""}, initialised{"srv", "stor1", job, "", ""}, back{"srv", "stor1", job, "", ""};
    write_split_member(plain, "disk3", "m!s!2", false, "", 0);
    write_split_member(initialised, "disk3", "m!s!2", true, "", 0);
    write_split_member(back, "disk3", "m!s!2", false, "m3", 3);
    EXPECT_EQ(plain.text,
              "srv status Splitting off clone\nstor1 cli reduce disk3\nsrv undo stor1 cli errorok del m!s!2\n"
              "stor1 cli add mirror m!s!2 disk3\n");
    EXPECT_EQ(initialised.text, plain.text + "stor1 cli init m!s!2 nodestroy\n");
    EXPECT_EQ(back.text,
              "srv status Splitting off clone\n"
              "srv undo stor1 restore policy\n"
              "srv undo stor1 cli errorok set m3 replace=disk3\n"
              "srv undo stor1 cli errorok set m3 members=3\n"
              "srv undo stor1 cli errorok set m3 nopolicy\n"
              "srv undo stor1 capture policy m3\n"
              "srv undo stor1 cli errorok init disk3\n"
              "stor1 cli reduce disk3\nsrv undo stor1 cli errorok del m!s!2\nstor1 cli add mirror m!s!2 disk3\n");
}

TEST(StepGroups, TheQuiesceToolIsNeverWaitedForToSuspendAndAlwaysToResume) {
    struct Case {
        JobDefinition job;
        std::string suspend, resume;
    } cases[] = {
        {job_with("C:\\Tools\\QUIEX SUSPEND2000 db", "wait", "C:\\Tools\\quiex RESUME2000 db", "nowait"),
         "app spawn C:\\Tools\\QUIEX SUSPEND2000 db\n", "app spawnwait C:\\Tools\\quiex RESUME2000 db\n"},
        {job_with("quiex.exe x", "wait", "quiex.exe y", "nowait"), "app spawnwait quiex.exe x\n",
         "app spawn quiex.exe y\n"},
        {job_with("None", "wait", "thaw.cmd", "wait"), "", "app spawnwait thaw.cmd\n"},
    };
    for (const Case& c : cases) {
        ScriptText suspend{"srv", "stor1", c.job, "", ""}, resume{"srv", "stor1", c.job, "", ""};
        write_suspend_application(suspend, "app");
        write_resume_application(resume, "app");
        const std::string last_suspend = suspend.text.empty() ? "" : suspend.text.substr(suspend.text.rfind("app "));
        EXPECT_EQ(last_suspend, c.suspend) << c.job.pre_selected;
        EXPECT_NE(resume.text.find("srv status Continuing user application\n" + c.resume + "srv undo app # thaw\n"),
                  std::string::npos)
            << resume.text;
    }
    EXPECT_FALSE(is_quiesce_tool("quiex.exe"));
    EXPECT_TRUE(is_quiesce_tool("C:\\Tools\\QUIEX"));
}

TEST(StepGroups, MountAndBackupWriteNothingWithoutTheirHostOrProgram) {
    JobDefinition job;
    job.bu_app_name = "None";
    ScriptText s{"srv", "stor1", job, "", ""};
    write_mount_replica(s, "None", "stor1_a", "E:", 3, 100);
    write_start_backup(s, "hosta");
    EXPECT_EQ(s.text, "");
    write_add_stripe(s, "s!s!1", "disk1 disk2 ", "");
    EXPECT_EQ(s.text, "srv undo stor1 cli errorok del s!s!1\nstor1 cli add stripe s!s!1 disk1 disk2 \nstor1 cli init s!s!1 \n");
}

}  // namespace
}  // namespace zov
