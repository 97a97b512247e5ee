#include "service/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controller/controller_state.h"

#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "scripts/script_state.h"
#include "service/main_run.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

class Configuration : public ::testing::Test {
protected:
    void SetUp() override {
        program_dir = dir.path() + "/bin/";
        log_path = dir / "test.log";
        stop_requested = false;
    }

    bool read(const std::string& node, const std::string& ini) {
        host_name = node;
        test::write_file(program_dir + "zov.ini", ini);
        return read_configuration();
    }

    test::TempDir dir;
    test::RecordingClock clock;
};

TEST_F(Configuration, ServerAndStorageHost) {
    struct Case {
        const char* name;
        std::string node, ini;
        bool valid, server;
        std::string entry, subsystem;
    } cases[] = {
        {"server line is lower-cased", "srv1", "Server SRV1\nstor1 srv1 sub1\n", true, true, "srv1 sub1", "sub1"},
        {"stor1 alone on the server", "srv1", "server srv1\nstor1\n", true, true, "srv1 none", "none"},
        {"storage on another host", "hosta", "server hosta\nstor1 hostb sub7\n", true, true, "hostb sub7", ""},
        {"stor1 before server", "srv1", "stor1 srv1 sub1\nserver srv1\n", true, true, "srv1 sub1", ""},
        {"a client names itself", "cl1", "server srv1\nstor1 srv1 sub1\n", true, false, "cl1", ""},
        {"a client needs only the server", "cl1", "server srv1\n", true, false, "cl1", ""},
        {"server without stor1", "srv1", "server srv1\n", false, true, "", ""},
        {"no server line", "srv1", "stor1 srv1 sub1\n", false, false, "srv1", ""},
        {"CR LF line ends", "srv1", "server srv1\r\nstor1 srv1 sub1\r\n", true, true, "srv1 sub1", "sub1"},
        {"last line of a key wins", "srv1", "server x\nserver srv1\nstor1 srv1 a\n", true, true, "srv1 a", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.node, c.ini), c.valid) << c.name;
        EXPECT_EQ(is_server, c.server) << c.name;
        EXPECT_EQ(storage_host_entry, c.entry) << c.name;
        EXPECT_EQ(subsystem_name, c.subsystem) << c.name;
    }
    const std::string logged = test::read_file(log_path);
    EXPECT_NE(logged.find("Server: srv1"), std::string::npos);
    EXPECT_NE(logged.find("missing/invalid info in zov.ini"), std::string::npos);
}

TEST_F(Configuration, ValuesAndLimits) {
    ASSERT_TRUE(read("srv1",
                     "server srv1\nstor1 srv1 s\n"
                     "zarn   C:\\Program Files\\Agent Dir  \n"
                     "maxlun 3\nmax_harddiskvolume 123456\nallowfirmware v86\n"
                     "snapsetprefer v87\nallowsupport ABC\nnoccl\npreferthis\nnosnapshow\n"
                     "noupdateservices\nisapi Zov\ntervan_home http://T\nfabrix_home http://F\nbogus 1\n"
                     "copy_look_seconds 90\n"));
    EXPECT_EQ(agent_dir, "C:\\Program Files\\Agent Dir");
    EXPECT_EQ(agent_connect_timeout, 60);
    EXPECT_EQ(max_lun, 7);
    EXPECT_EQ(max_harddisk_volume, 99999);
    EXPECT_EQ(allow_firmware, "V86");
    EXPECT_EQ(snapset_prefer, "V87");
    EXPECT_EQ(allow_support, "abc");
    EXPECT_FALSE(ccl_required);
    EXPECT_TRUE(prefer_this);
    EXPECT_FALSE(snap_show);
    EXPECT_FALSE(update_services);
    EXPECT_EQ(isapi_name, "zov");
    EXPECT_EQ(tervan_home_url, "http://t");
    EXPECT_EQ(fabrix_home_url, "http://f");
    EXPECT_EQ(copy_look_seconds, 45);  // never less often than the scripts look

    // Defaults come back on the next read; odd numbers keep the previous value.
    ASSERT_TRUE(read("srv1", "server srv1\nstor1 srv1\nzarn\nmaxlun 500\nmax_harddiskvolume x\n"));
    EXPECT_EQ(copy_look_seconds, 0);
    EXPECT_EQ(agent_dir, "");
    EXPECT_EQ(agent_connect_timeout, 1);
    EXPECT_EQ(max_lun, 99);
    EXPECT_EQ(max_harddisk_volume, 255);
    EXPECT_TRUE(ccl_required);
    EXPECT_EQ(snapset_prefer, "V85");
    EXPECT_TRUE(update_services);
    ASSERT_TRUE(read("srv1", "server srv1\nstor1 srv1\ncopy_look_seconds 10\n"));
    EXPECT_EQ(copy_look_seconds, 10);
    ASSERT_TRUE(read("srv1", "server srv1\nstor1 srv1\ncopy_look_seconds 0\n"));
    EXPECT_EQ(copy_look_seconds, 1);
}

TEST_F(Configuration, AgentReplyTimeLimit) {
    struct Case {
        const char* line;
        int seconds;
    } cases[] = {
        {"", default_agent_reply_timeout},
        {"agent_reply_timeout 120\n", 120},
        {"Agent_Reply_Timeout 3\n", 10},  // too short for a busy array
        {"agent_reply_timeout 999999\n", 86400},
        {"agent_reply_timeout soon\n", default_agent_reply_timeout},
    };
    for (const Case& c : cases) {
        agent_reply_timeout = 1;  // a read starts from the default
        ASSERT_TRUE(read("srv1", "server srv1\nstor1 srv1\n" + std::string(c.line))) << c.line;
        EXPECT_EQ(agent_reply_timeout, c.seconds) << c.line;
    }
}

// What a job does when it cannot finish: how long a lost node may take to
// come back and report, and whether a suspended application is resumed at
// once.
TEST_F(Configuration, EndsOfJobsThatCannotFinish) {
    struct Case {
        const char* lines;
        int grace;
        bool resume;
    } cases[] = {
        {"", default_lost_node_grace, true},
        {"lost_node_grace 5\n", 5, true},
        {"Lost_Node_Grace 0\n", 0, true},  // fail as soon as the link is lost
        {"lost_node_grace -3\n", 0, true},
        {"lost_node_grace 999999\n", 86400, true},
        {"lost_node_grace later\n", default_lost_node_grace, true},
        {"noearlyresume\n", default_lost_node_grace, false},
        {"NoEarlyResume\nlost_node_grace 30\n", 30, false},
    };
    for (const Case& c : cases) {
        lost_node_grace = 1;  // a read starts from the defaults
        early_resume = !c.resume;
        ASSERT_TRUE(read("srv1", "server srv1\nstor1 srv1\n" + std::string(c.lines))) << c.lines;
        EXPECT_EQ(lost_node_grace, c.grace) << c.lines;
        EXPECT_EQ(early_resume, c.resume) << c.lines;
    }
}

TEST_F(Configuration, LongLinesAreReadInPieces) {
    // The 254-byte piece ends inside the padding; the rest is a line of its own.
    ASSERT_TRUE(read("srv1", "server srv1\nstor1 srv1 s\nisapi " + std::string(300, 'a') + "\nmaxlun 50\n"));
    EXPECT_EQ(isapi_name.size(), 248u);
    EXPECT_EQ(max_lun, 50);
}

TEST_F(Configuration, WaitsForAMissingFileUntilAStop) {
    host_name = "srv1";
    stop_requested = true;  // the wait must end when the service is stopped
    EXPECT_FALSE(read_configuration());
    stop_requested = false;
}

class ServicesFile : public ::testing::Test {
protected:
    void SetUp() override { setenv("ZOV_SERVICES_FILE", path.c_str(), 1); }
    void TearDown() override { unsetenv("ZOV_SERVICES_FILE"); }
    test::TempDir dir;
    std::string path = dir / "services";
    test::RecordingClock clock;
};

TEST_F(ServicesFile, AddsTheEntryOnlyWhenMissing) {
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"missing entry is appended", "ftp 21/tcp\n", "ftp 21/tcp\n\nzov  4990/tcp\n"},
        {"entry with a tab is recognised", "ZOV\t4990/tcp # node link\n", "ZOV\t4990/tcp # node link\n"},
        {"another port is not the entry", "zov 5000/tcp\n", "zov 5000/tcp\n\nzov  4990/tcp\n"},
        {"an entry ending in CR LF is recognised", "ftp 21/tcp\r\nzov  4990/tcp\r\n",
         "ftp 21/tcp\r\nzov  4990/tcp\r\n"},
        {"so is one on the last line without a line end", "zov  4990/tcp", "zov  4990/tcp"},
    };
    for (const Case& c : cases) {
        test::write_file(path, c.before);
        update_services_file();
        EXPECT_EQ(test::read_file(path), c.after) << c.name;
        EXPECT_FALSE(test::file_exists(path + ".tmp")) << c.name;
    }
    // The file that replaces the services file keeps its mode.
    for (mode_t mode : {0604, 0640}) {
        test::write_file(path, "ftp 21/tcp\n");
        chmod(path.c_str(), mode);
        update_services_file();
        struct stat after = {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, getuid());
        EXPECT_EQ(test::read_file(path), "ftp 21/tcp\n\nzov  4990/tcp\n");
    }
    std::remove(path.c_str());
    update_services_file();  // nothing to copy: nothing is created
    EXPECT_FALSE(test::file_exists(path));
}

TEST(LogLine, StampsLocalDateAndTime) {
    std::tm when = {};
    when.tm_year = 101;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 7;
    when.tm_isdst = -1;
    EXPECT_EQ(log_line(std::mktime(&when), "text"), "12/31/01 23:59:07 text");
}

TEST(LogWriter, WritesOneLineWithoutLineFeedsAndHoldsEarlyLines) {
    test::TempDir dir;
    hold_early_log_lines();
    write_log("", "before the path is known");
    write_log(dir / "a.log", "one\ntwo\n");
    const std::string logged = test::read_file(dir / "a.log");
    ASSERT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2);
    EXPECT_NE(logged.find(" before the path is known\n"), std::string::npos);
    EXPECT_EQ(logged.substr(logged.size() - 8), " onetwo\n");
}

TEST(Directories, ComeFromTheExecutablePath) {
    EXPECT_EQ(program_dir_of("/opt/Zov/bin/zov"), "/opt/Zov/bin/");
    EXPECT_EQ(home_dir_of("/opt/Zov/bin/"), "/opt/Zov/");
    EXPECT_EQ(home_dir_of("/bin/x/bin/"), "/x/");
}

}  // namespace
}  // namespace zov
