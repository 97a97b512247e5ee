#include "jobs/job_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "job_fixture.h"
#include "jobs/job_definition.h"

namespace zov {
namespace {

class JobCatalog : public test::JobsTest {
protected:
    void script(const std::string& file) { test::write_file(jobs(file), "h status x\n"); }
    void job_file(const std::string& job, const std::string& owner, const std::string& method = "clone") {
        JobDefinition definition;
        definition.creation_date = "06/14/01";
        definition.owner = owner;
        definition.stor_selected = "stor1";
        definition.clone_unit_selected = "D1 D2";
        definition.clone_snap_peer = method;
        definition.mount_selected = "host2";
        ASSERT_EQ(write_job_file(job, definition), "");
    }
    std::string valid_column() {
        std::lock_guard lock(job_catalog_mutex);
        return jobv_valid;
    }
};

TEST_F(JobCatalog, ListsEveryScriptWithItsJobFile) {
    script("stor1_a.zov");
    job_file("stor1_a", "Ann");
    script("undo_stor1_a.zov");
    job_file("undo_stor1_a", "Ann");
    job_file("stor1_b", "Bob");  // a job file without a script
    script("stor1_c.zox");      // parked while its undo is outstanding
    job_file("stor1_c", "Cid", "snap");
    script("undo_stor1_c.zov");
    job_file("undo_stor1_c", "Cid", "snap");
    test::write_file(jobs("notes.txt"), "x");
    std::filesystem::create_directories(jobs("stor1_dir.zov"));
    // A link is not a script of this directory, whatever it names.
    std::filesystem::create_symlink(jobs("stor1_a.zov"), jobs("stor1_link.zov"));
    job_file("stor1_link", "Lee");

    refresh_job_catalog();

    std::lock_guard lock(job_catalog_mutex);
    EXPECT_EQ(jobv_name,
              "job_name[0] = 'stor1_a'\n"
              "job_name[1] = 'undo_stor1_a'\n"
              "job_name[2] = 'undo_stor1_c'\n");
    EXPECT_EQ(jobv_created,
              "job_created[0] = '06/14/01'\n"
              "job_created[1] = '06/14/01'\n"
              "job_created[2] = '06/14/01'\n");
    EXPECT_EQ(jobv_owner,
              "job_owner[0] = 'Ann'\n"
              "job_owner[1] = 'Ann'\n"
              "job_owner[2] = 'Cid'\n");
    EXPECT_EQ(jobv_valid,
              "job_valid[0] = 'unknown'\n"
              "job_valid[1] = 'valid'\n"
              "job_valid[2] = 'valid'\n");
    EXPECT_EQ(jobv_summary,
              "job_summary[0] = 'clone:D1 D2<br>On:stor1<br>MountOn:host2'\n"
              "job_summary[1] = 'clone:D1 D2<br>On:stor1<br>MountOn:host2'\n"
              "job_summary[2] = 'snap:D1 D2<br>On:stor1<br>MountOn:host2'\n");
    EXPECT_EQ(job_validity_list, "unkstor1_a valundo_stor1_a valundo_stor1_c ");
    EXPECT_EQ(current_job.owner, "Cid");  // the last job loaded
}

TEST_F(JobCatalog, ScriptWithoutJobFileShowsThePreviousLoad) {
    script("stor1_a.zov");
    job_file("stor1_a", "Ann");
    script("stor1_z.zov");

    refresh_job_catalog();
    {
        std::lock_guard lock(job_catalog_mutex);
        EXPECT_EQ(jobv_name, "job_name[0] = 'stor1_a'\njob_name[1] = 'stor1_z'\n");
        EXPECT_EQ(jobv_owner, "job_owner[0] = 'Ann'\njob_owner[1] = 'Ann'\n");
        EXPECT_EQ(jobv_valid, "job_valid[0] = 'unknown'\njob_valid[1] = 'unknown'\n");
    }
    EXPECT_EQ(job_validity_list, "unkstor1_a ");  // no token for a job that did not load
    EXPECT_EQ(clock.slept, 5);

    job_validity_list += "valstor1_z ";
    refresh_job_catalog();
    EXPECT_EQ(valid_column(), "job_valid[0] = 'unknown'\njob_valid[1] = 'valid'\n");
}

TEST_F(JobCatalog, ValidityTokens) {
    struct Case {
        const char* name;
        std::string job, list_before, shown, list_after;
    } cases[] = {
        {"first listing", "stor1_b", "", "unknown", "unkstor1_b "},
        {"undo job", "undo_stor1_b", "", "valid", "valundo_stor1_b "},
        {"valid", "stor1_b", "valstor1_b ", "valid", "valstor1_b "},
        {"val and nva", "stor1_b", "valstor1_b nvastor1_b ", "not valid", "valstor1_b nvastor1_b "},
        {"nva alone", "stor1_b", "nvastor1_b ", "not valid", "nvastor1_b "},
        {"a name's tail is not the name", "b", "valab ", "unknown", "valab unkb "},
        {"the job is not the tail of its undo", "stor1_b", "valundo_stor1_b ", "unknown",
         "valundo_stor1_b unkstor1_b "},
        {"a token inside another token", "stor1_b", "unkxvalstor1_b ", "unknown",
         "unkxvalstor1_b unkstor1_b "},
    };
    int number = 0;
    for (const Case& c : cases) {
        program_dir = dir / ("case" + std::to_string(number++) + "/");
        std::filesystem::create_directories(program_dir + "jobs");
        script(c.job + ".zov");
        job_file(c.job, "Ann");
        job_validity_list = c.list_before;
        refresh_job_catalog();
        EXPECT_EQ(valid_column(), "job_valid[0] = '" + c.shown + "'\n") << c.name;
        EXPECT_EQ(job_validity_list, c.list_after) << c.name;
    }
}

TEST_F(JobCatalog, ChangingAJobsTokens) {
    job_validity_list = "unkab unkb nvab valundo_b ";
    set_job_validity("b", true);
    EXPECT_EQ(job_validity_list, "unkab valundo_b valb ");
    EXPECT_EQ(job_validity("b"), "valid");
    set_job_validity("b", false);
    EXPECT_EQ(job_validity_list, "unkab valundo_b nvab ");
    EXPECT_EQ(job_validity("b"), "not valid");
    remove_job_validity("b");
    EXPECT_EQ(job_validity_list, "unkab valundo_b ");
    EXPECT_FALSE(has_validity_token("b"));
    EXPECT_TRUE(has_validity_token("ab"));
    EXPECT_EQ(job_validity("ab"), "unknown");
}

TEST_F(JobCatalog, NoScriptsGiveEmptyTexts) {
    {
        std::lock_guard lock(job_catalog_mutex);
        jobv_name = jobv_created = jobv_owner = jobv_valid = jobv_summary = "stale";
    }
    job_file("stor1_a", "Ann");
    refresh_job_catalog();
    {
        std::lock_guard lock(job_catalog_mutex);
        EXPECT_EQ(jobv_name + jobv_created + jobv_owner + jobv_valid + jobv_summary, "");
    }
    std::filesystem::remove_all(program_dir + "jobs");
    refresh_job_catalog();
    EXPECT_EQ(valid_column(), "");
    EXPECT_EQ(job_validity_list, "");
}

}  // namespace
}  // namespace zov
