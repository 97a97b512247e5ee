// Finding a job's file by a name that may have lost its capitals on the way
// (the request file and the node link lower-case whole lines).
#include "jobs/job_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "job_fixture.h"

namespace zov {
namespace {

using test::JobsTest;

TEST_F(JobsTest, AJobFileIsFoundWithoutRegardToTheCaseOfItsName) {
    const std::string outside = dir / "outside.zov";
    test::write_file(outside, "srv delay 0\n");
    struct Case {
        const char* name;
        std::vector<std::string> files;  // in the jobs directory; a trailing "/" makes a directory, "@" a link
        const char* job;
        const char* suffix;
        const char* spelled;
        const char* error;
    } cases[] = {
        {"the exact name", {"stor1_jobb.zov", "stor1_jobB.zov"}, "stor1_jobb", ".zov", "stor1_jobb", ""},
        {"the one file that matches", {"stor1_jobB.zov", "stor1_jobB.zoj", "stor1_other.zov"}, "stor1_jobb", ".zov",
         "stor1_jobB", ""},
        {"a parked script", {"stor1_JobB.zox"}, "stor1_jobb", ".zox", "stor1_JobB", ""},
        {"an undo script", {"undo_stor1_jobB.zov"}, "undo_stor1_jobb", ".zov", "undo_stor1_jobB", ""},
        {"a job file, whatever the case asked for", {"stor1_jobB.zoj"}, "STOR1_JOBB", ".zoj", "stor1_jobB", ""},
        {"several are refused", {"stor1_jobB.zov", "stor1_JOBB.zov", "stor1_jobB.zoj"}, "stor1_jobb", ".zov",
         "stor1_jobb", "job name stor1_jobb matches several job files: stor1_JOBB.zov stor1_jobB.zov"},
        {"nothing matches", {"stor1_jobB.zoj", "stor1_jobBB.zov", "stor1_job.zov"}, "stor1_jobb", ".zov",
         "stor1_jobb", ""},
        {"the suffix is the service's own", {"stor1_jobB.ZOV"}, "stor1_jobb", ".zov", "stor1_jobb", ""},
        {"a directory is no job file", {"stor1_jobB.zov/"}, "stor1_jobb", ".zov", "stor1_jobb", ""},
        {"nor is a link", {"stor1_jobB.zov@"}, "stor1_jobb", ".zov", "stor1_jobb", ""},
        {"a link under the exact name is that job's file", {"stor1_jobb.zov@", "stor1_jobB.zov"}, "stor1_jobb",
         ".zov", "stor1_jobb", ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(program_dir + "jobs");
        std::filesystem::create_directories(program_dir + "jobs");
        for (std::string file : c.files) {
            if (file.back() == '/') {
                std::filesystem::create_directories(jobs(file));
            } else if (file.back() == '@') {
                file.pop_back();
                std::filesystem::create_symlink(outside, jobs(file));
            } else {
                test::write_file(jobs(file), "srv delay 0\n");
            }
        }
        std::string spelled = "unset";
        EXPECT_EQ(find_job_file(c.job, c.suffix, spelled), c.error) << c.name;
        EXPECT_EQ(spelled, c.spelled) << c.name;
    }
}

}  // namespace
}  // namespace zov
