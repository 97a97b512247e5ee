#include "jobs/job_definition.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "job_fixture.h"
#include "jobs/job_name.h"

namespace zov {
namespace {

using test::JobsTest;

JobDefinition sample_job() {
    JobDefinition job;
    job.creation_date = "06/14/01";
    job.owner = "Jane  Doe ";
    job.drive_letters = "F G";
    job.mount_units = "d101 d102 ";
    job.mount_luns = "1 2 ";
    job.mount_sizes = "4096 8192 ";
    job.offset = 100;
    job.stor_selected = "stor1";
    job.clone_unit_selected = "D1 D2";
    job.unit_count = -2;
    job.clone_snap_peer = "clone";
    job.pre_selected = "None";
    job.pre_file_return = "";
    job.post_selected = "c:\\bin\\resume db";
    job.post_file_return = "wait";
    job.source_selected = "app1";
    job.mount_selected = "backup1";
    job.port_num = "";
    job.conn_cont = "this";
    job.bu_app_name = "None";
    job.backup_return = "";
    return job;
}

const char* const sample_text =
    "creation_date 06/14/01\n"
    "owner Jane  Doe \n"
    "drive_letters F G\n"
    "mount_units d101 d102 \n"
    "mount_luns 1 2 \n"
    "mount_sizes 4096 8192 \n"
    "offset 100\n"
    "stor_selected stor1\n"
    "clone_unit_selected D1 D2\n"
    "unit_count -2\n"
    "clone_snap_peer clone\n"
    "pre_selected None\n"
    "pre_file_return \n"
    "post_selected c:\\bin\\resume db\n"
    "post_file_return wait\n"
    "source_selected app1\n"
    "mount_selected backup1\n"
    "port_num \n"
    "conn_cont this\n"
    "bu_app_name None\n"
    "backup_return \n";

TEST_F(JobsTest, JobFileRoundTrip) {
    ASSERT_EQ(write_job_file("stor1_payroll", sample_job()), "");
    EXPECT_EQ(test::read_file(jobs("stor1_payroll.zoj")), sample_text);

    current_job.owner = "someone else";
    current_job.offset = 7;
    ASSERT_EQ(read_job_file("stor1_payroll"), "");
    EXPECT_EQ(current_job, sample_job());

    // Rewriting replaces the file rather than appending to it.
    JobDefinition changed = sample_job();
    changed.owner = "Ann";
    ASSERT_EQ(write_job_file("stor1_payroll", changed), "");
    ASSERT_EQ(read_job_file("stor1_payroll"), "");
    EXPECT_EQ(current_job, changed);
}

TEST_F(JobsTest, LinesInAnyOrderLoadTheSameRecord) {
    std::vector<std::string> lines;
    std::istringstream in(sample_text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    ASSERT_EQ(lines.size(), 21u);
    std::reverse(lines.begin(), lines.end());
    std::string reversed;
    for (const std::string& line : lines) reversed += line;
    test::write_file(jobs("stor1_r.zoj"), reversed);
    ASSERT_EQ(read_job_file("stor1_r"), "");
    EXPECT_EQ(current_job, sample_job());
}

TEST_F(JobsTest, LineFeedsInValuesCannotAddLines) {
    JobDefinition job = sample_job();
    job.owner = "Eve\nmount_selected elsewhere";
    ASSERT_EQ(write_job_file("stor1_x", job), "");
    ASSERT_EQ(read_job_file("stor1_x"), "");
    EXPECT_EQ(current_job.owner, "Evemount_selected elsewhere");
    EXPECT_EQ(current_job.mount_selected, "backup1");
}

TEST_F(JobsTest, ReadingRules) {
    const std::string long_units(234, 'u');  // with its key and blank: 254 bytes
    struct Case {
        const char* name;
        std::string content;
        std::function<void(JobDefinition&)> change;  // applied to the starting record
    } cases[] = {
        {"key and blank give an empty value", "owner \n", [](auto& j) { j.owner = ""; }},
        {"key alone gives an empty value", "owner\n", [](auto& j) { j.owner = ""; }},
        {"leading blanks go, inner and trailing stay", "owner  Jane  Doe \n",
         [](auto& j) { j.owner = "Jane  Doe "; }},
        {"blanks before the key", "   owner Ann\n", [](auto& j) { j.owner = "Ann"; }},
        {"later line wins", "owner A\nmount_selected h\nowner B\n",
         [](auto& j) { j.owner = "B"; j.mount_selected = "h"; }},
        {"last line without a line feed", "owner Ann", [](auto& j) { j.owner = "Ann"; }},
        {"CR LF line ends", "owner Ann \r\noffset 3\r\n", [](auto& j) { j.owner = "Ann "; j.offset = 3; }},
        {"blank lines, unknown and misspelt keys", "\n   \nbogus 1\nOwner X\nowner\tY\nowners Z\n",
         [](auto&) {}},
        {"signed numbers", "offset -100\nunit_count +7\n",
         [](auto& j) { j.offset = -100; j.unit_count = 7; }},
        {"number followed by text", "offset 12x\n", [](auto& j) { j.offset = 12; }},
        {"no number gives 0", "offset abc\nunit_count\n", [](auto& j) { j.offset = 0; j.unit_count = 0; }},
        {"number out of range gives 0", "offset 99999999999\n", [](auto& j) { j.offset = 0; }},
        {"long line cut at 254 bytes, its rest dropped",
         "clone_unit_selected " + long_units + "owner Mallory " + std::string(40, 'x') +
             "\nmount_selected h2\n",
         [&](auto& j) { j.clone_unit_selected = long_units; j.mount_selected = "h2"; }},
        {"line of exactly 254 bytes kept whole", "clone_unit_selected " + long_units + "\n",
         [&](auto& j) { j.clone_unit_selected = long_units; }},
    };
    for (const Case& c : cases) {
        JobDefinition loaded = sample_job();
        load_job_lines(c.content, loaded);
        JobDefinition expected = sample_job();
        c.change(expected);
        EXPECT_EQ(loaded, expected) << c.name;
    }
}

TEST_F(JobsTest, MissingJobFileLeavesTheRecord) {
    current_job = sample_job();
    const std::string path = jobs("stor1_gone.zoj");
    EXPECT_EQ(read_job_file("stor1_gone"), "cannot open job file " + path);
    EXPECT_EQ(clock.slept, 5);
    EXPECT_EQ(current_job, sample_job());
    EXPECT_NE(test::read_file(log_path).find("cannot open job file " + path), std::string::npos);
}

TEST_F(JobsTest, AJobFileSavedWithCapitalsLoadsUnderItsLowerCasedName) {
    test::write_file(jobs("stor1_PayRoll.zoj"), sample_text);
    EXPECT_EQ(read_job_file("stor1_payroll"), "");
    EXPECT_EQ(current_job, sample_job());

    // Two files that both could be meant: neither is loaded.
    current_job = JobDefinition{};
    test::write_file(jobs("stor1_Payroll.zoj"), "owner someone else\n");
    const std::string refused = "job name stor1_payroll matches several job files: stor1_PayRoll.zoj stor1_Payroll.zoj";
    EXPECT_EQ(read_job_file("stor1_payroll"), refused);
    EXPECT_EQ(current_job, JobDefinition{});
    EXPECT_NE(test::read_file(log_path).find(refused), std::string::npos);
}

TEST_F(JobsTest, UnwritableJobFileIsReported) {
    std::filesystem::remove(program_dir + "jobs");
    EXPECT_EQ(write_job_file("stor1_a", sample_job()), "cannot create job file " + jobs("stor1_a.zoj"));
    EXPECT_EQ(clock.slept, 5);
}

TEST_F(JobsTest, JobFilesThatAreNotPlainFilesAreRefused) {
    const std::string secret = program_dir + "zov.key";
    test::write_file(secret, "owner TopSecretKey\n");
    std::filesystem::create_symlink(secret, jobs("stor1_key.zoj"));
    std::filesystem::create_symlink("/dev/null", jobs("stor1_null.zoj"));
    std::filesystem::create_directory(jobs("stor1_dir.zoj"));
    ASSERT_EQ(mkfifo(jobs("stor1_fifo.zoj").c_str(), 0644), 0);
    // Were the FIFO opened for reading, the rescue would let the open return.
    test::FifoRescue rescue(jobs("stor1_fifo.zoj"));
    current_job = sample_job();
    for (const char* job : {"stor1_key", "stor1_null", "stor1_dir", "stor1_fifo"}) {
        const std::string path = jobs(std::string(job) + ".zoj");
        EXPECT_EQ(read_job_file(job), "cannot open job file " + path) << job;
        EXPECT_EQ(write_job_file(job, JobDefinition{}), "cannot create job file " + path) << job;
        EXPECT_EQ(test::occurrences(test::read_file(log_path), "refused job file " + path + ": "), 2) << job;
    }
    EXPECT_FALSE(rescue.release()) << "a job file FIFO was opened and waited on";
    EXPECT_EQ(current_job, sample_job());
    EXPECT_EQ(test::read_file(secret), "owner TopSecretKey\n");
    EXPECT_EQ(test::read_file(log_path).find("TopSecretKey"), std::string::npos);
    EXPECT_EQ(clock.slept, 0);

    // A huge (sparse) file is read only as far as a job file can reach.
    {
        std::ofstream big(jobs("stor1_big.zoj"), std::ios::binary);
        big << "owner Early\n";
        big.seekp(64 << 20);
        big << "\nowner Late\n";
    }
    ASSERT_EQ(read_job_file("stor1_big"), "");
    EXPECT_EQ(current_job.owner, "Early");
}

// Every file under `root` but the log, with its content.
std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (path != log_path) files.insert(path + " " + test::read_file(path));
    }
    return files;
}

TEST_F(JobsTest, JobNamesThatLeaveTheJobsDirectoryTouchNothing) {
    // Job files that a path through ".." would reach.
    test::write_file(program_dir + "stor1_a.zoj", "owner Mallory\n");
    test::write_file(dir / "stor1_a.zoj", "owner Mallory\n");
    const std::set<std::string> before = files_under(dir.path());

    struct Case {
        std::string name, shown;
    } refused[] = {
        {"", ""},
        {"../stor1_a", "../stor1_a"},
        {"../../stor1_a", "../../stor1_a"},
        {"..", ".."},
        {"stor1_a/b", "stor1_a/b"},
        {"..\\stor1_a", "..\\stor1_a"},
        {"stor1\\a", "stor1\\a"},
        {"stor1_a..b", "stor1_a..b"},
        {"stor1_a\nowner x", "stor1_a?owner x"},
        {std::string("stor1_a\0b", 9), "stor1_a?b"},
        {"stor1_\t\x7f", "stor1_??"},
    };
    current_job = sample_job();
    for (const Case& c : refused) {
        const std::string error = "invalid job name: " + c.shown;
        EXPECT_EQ(check_job_name(c.name), error) << c.shown;
        EXPECT_FALSE(valid_job_name(c.name)) << c.shown;
        EXPECT_EQ(read_job_file(c.name), error) << c.shown;
        EXPECT_EQ(write_job_file(c.name, JobDefinition{}), error) << c.shown;
    }
    EXPECT_EQ(current_job, sample_job());
    EXPECT_EQ(files_under(dir.path()), before);
    EXPECT_EQ(clock.slept, 0);

    for (const char* name : {"stor1_payroll", "undo_stor1_payroll", "stor1_a.b", "stor1_my job", "x"}) {
        EXPECT_EQ(check_job_name(name), "") << name;
    }
}

}  // namespace
}  // namespace zov
