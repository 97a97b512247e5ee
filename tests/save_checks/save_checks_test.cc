// Save's checks of a job's entries on a simulated array, and what the
// service shows of them: a drive letter that can never take a mount (no
// letter, a floppy's or the system drive's, one given twice) is refused at
// Save, before the job copies for minutes; a quiex password is masked in
// the console's form trace and on the pages; job files are 0600.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "console/console_on_array.h"
#include "console/page_data.h"
#include "console/page_variables.h"
#include "console/selection_validation.h"
#include "console/web_request.h"
#include "core/run_state.h"
#include "jobs/job_definition.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "scripts/script_state.h"
#include "storage/controller_identity.h"
#include "storage/eligibility.h"
#include "storage/storage_fixture.h"
#include "storage/storage_state.h"
#include "support/test_support.h"

namespace zov {
namespace {

TEST(DriveLetters, OnlyLettersThatCanTakeAMountPass) {
    struct Case {
        const char* letters;
        const char* refusal;
    } cases[] = {
        {"E F", ""},
        {"None", ""},
        {"e None Z", ""},
        {"C", "- DRIVE LETTER C CANNOT TAKE A MOUNT"},
        {"a", "- DRIVE LETTER a CANNOT TAKE A MOUNT"},
        {"1", "- NOT A DRIVE LETTER: 1"},
        {"ZZ", "- NOT A DRIVE LETTER: ZZ"},
        {"*", "- NOT A DRIVE LETTER: *"},
        {"..", "- NOT A DRIVE LETTER: .."},
        {"E \\\\share\\long\\path", "- NOT A DRIVE LETTER: \\\\share\\"},
        {"G g", "- DRIVE LETTER g GIVEN TWICE"},
    };
    for (const Case& c : cases) EXPECT_EQ(drive_letters_refused(c.letters), c.refusal) << c.letters;
}

class SaveOnArray : public test::ConsoleOnArray {
protected:
    void SetUp() override {
        open("selection.scn", "SEL1");
        program_dir = dir.path() + "/bin/";
        std::filesystem::create_directories(program_dir + "jobs");
    }
    void TearDown() override {
        trace_enabled = false;
        script_state = 0;
        ConsoleOnArray::TearDown();
    }

    std::string check(const std::string& units, const std::string& letters) {
        return ConsoleOnArray::check("clone", units, "stor1", letters);
    }
};

// The form has turned colons and commas into blanks by now ("C:" is "C").
TEST_F(SaveOnArray, ALetterThatCanNeverTakeAMountIsRefusedAtSave) {
    EXPECT_EQ(check("D1", "C"), "- DRIVE LETTER C CANNOT TAKE A MOUNT");
    EXPECT_EQ(check("D1", "*"), "- NOT A DRIVE LETTER: *");
    EXPECT_EQ(check("D1 D5", "G G"), "- DRIVE LETTER G GIVEN TWICE");
    EXPECT_EQ(check("D1 D5", "G H"), "");
}

const char* const quiex_line = "./quiex SUSPEND70 sa s3cr3t Sales";

TEST_F(SaveOnArray, AQuiexPasswordIsMaskedInTheFormTraceAndOnThePages) {
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.pre_selected = quiex_line;
        current_job.post_selected = "./quiex RESUME70 sa s3cr3t Sales";
    }
    EXPECT_EQ(page_variable_text("pre_sep_shown"), "./quiex SUSPEND70 sa ******** Sales");
    EXPECT_EQ(page_variable_text("post_sep_shown"), "./quiex RESUME70 sa ******** Sales");
    // The detail and save pages show the masked forms.
    for (const char* page : {"qf_job.htm", "qf_save.htm"}) {
        const std::string text = test::read_file(std::string(ZOV_SOURCE_DIR) + "/web/" + page);
        EXPECT_NE(text.find("{{js:pre_sep_shown}}"), std::string::npos) << page;
        EXPECT_NE(text.find("{{js:post_sep_shown}}"), std::string::npos) << page;
    }

    // A job running: the POST only goes into the trace (and is refused).
    trace_enabled = true;
    script_state = 1;
    testing::internal::CaptureStdout();
    hand_off_request("POST", "job_name=j&pre_file=.%2Fquiex+SUSPEND70+sa+s3cr3t+Sales&post_file=None");
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("POST data:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("quiex SUSPEND70 sa ********"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << trace;
}

TEST_F(SaveOnArray, JobFilesAreReadableByTheirOwnerOnly) {
    const std::string path = program_dir + "jobs/stor1_app.zoj";
    test::write_file(path, "old\n");
    ::chmod(path.c_str(), 0644);  // as an older version left it
    JobDefinition job;
    job.pre_selected = quiex_line;
    ASSERT_EQ(write_job_file("stor1_app", job), "");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zov
