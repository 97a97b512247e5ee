// "spawn" and "spawnwait": the command line through qfspawn.bat, run by the
// shell in program_dir, and the quiex.run handshake of a spawned quiex.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/run_state.h"
#include "nodelink/frame.h"
#include "platform/clock.h"
#include "scripts/command_line.h"
#include "scripts/program_spawning.h"
#include "support/test_support.h"

namespace zov {
namespace {

using namespace std::chrono_literals;

// Whole seconds as hundredths, so the 2 s pauses and the 60 checks are short.
class FastClock : public platform::Clock {
public:
    void sleep_seconds(int seconds) override { std::this_thread::sleep_for(seconds * 10ms); }
};

class Spawn : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_clock(&clock);
        program_dir = dir.path() + "/";
        log_path = dir / "zov1.log";
    }
    void TearDown() override { platform::set_clock(nullptr); }

    std::string run(void (*command)(const CommandLine&, std::string&), const std::string& rest) {
        std::string answer = "unset";
        command(CommandLine("srv srv spawn " + rest), answer);
        return answer;
    }

    // A stand-in quiex in program_dir, written as a shell script.
    void fake_quiex(const std::string& body) {
        test::write_file(dir / "quiex", "#!/bin/sh\n" + body + "\n");
        chmod((dir / "quiex").c_str(), 0755);
    }

    FastClock clock;
    test::TempDir dir;
};

// A shell line that goes on once the test has created `file` in program_dir
// (after a minute at most, so that a fault ends too).
std::string until_created(const std::string& file) {
    return "for i in $(seq 1200); do [ -f " + file + " ] && break; sleep 0.05; done; ";
}

TEST_F(Spawn, SpawnReturnsBeforeTheCommandEndsAndRunsItInProgramDir) {
    EXPECT_EQ(run(do_spawn, until_created("go") + "pwd > spawned.txt"), "");
    EXPECT_FALSE(test::file_exists(dir / "spawned.txt"));
    test::write_file(dir / "go", "");
    ASSERT_TRUE(test::eventually([&] { return test::read_file(dir / "spawned.txt").size() > 0; }));
    EXPECT_EQ(test::read_file(dir / "spawned.txt"), dir.path() + "\n");
    EXPECT_NE(test::read_file(log_path).find(dir / "qfspawn.bat"), std::string::npos);
}

TEST_F(Spawn, SpawnwaitReturnsAfterTheCommandEndedWhateverItsExitCode) {
    EXPECT_EQ(run(do_spawnwait, "sleep 0.3; echo finished > waited.txt; exit 3"), "");
    EXPECT_EQ(test::read_file(dir / "waited.txt"), "finished\n");
}

TEST_F(Spawn, SeveralLinesRunAsOneLineFromAPrivateBatchFile) {
    EXPECT_EQ(run(do_spawnwait, "echo one\ntwo\nthree > lines.txt   \n  "), "");
    EXPECT_EQ(test::read_file(dir / "lines.txt"), "one two three\n");
    EXPECT_EQ(test::read_file(dir / "qfspawn.bat"), "echo one two three > lines.txt");
    struct stat info {};
    ASSERT_EQ(stat((dir / "qfspawn.bat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A program started earlier is still running when the next spawn rewrites
// qfspawn.bat; when it ends, its shell reads on in its batch file and must
// find nothing more there, not the tail of the newer command line.
TEST_F(Spawn, AShellStillRunningAnEarlierSpawnRunsNothingOfTheNextLine) {
    const std::string first = "sleep 0.3; touch first.done";
    EXPECT_EQ(run(do_spawn, first), "");
    const std::string second = "echo " + std::string(first.size() - 5, 'x') + " touch hijacked.txt";
    EXPECT_EQ(run(do_spawnwait, second), "");
    ASSERT_TRUE(test::eventually([&] { return test::file_exists(dir / "first.done"); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(test::file_exists(dir / "hijacked.txt"));
    EXPECT_EQ(test::read_file(dir / "qfspawn.bat"), second);
}

TEST_F(Spawn, TheProgramGetsNoneOfTheServicesOpenDescriptors) {
    const int held = ::open(log_path.c_str(), O_WRONLY | O_CREAT, 0600);  // no close-on-exec
    ASSERT_GE(held, 3);
    const std::string probe = "/proc/$$/fd/" + std::to_string(held);
    EXPECT_EQ(run(do_spawnwait, "if [ -e " + probe + " ]; then echo open; else echo closed; fi > fd.txt"), "");
    EXPECT_EQ(test::read_file(dir / "fd.txt"), "closed\n");
    ::close(held);
}

TEST_F(Spawn, SpawnOfQuiexWaitsUntilQuiexDeletesItsMarker) {
    fake_quiex("sleep 0.2; test -f quiex.run && echo present > seen.txt; rm -f quiex.run; " + until_created("go") +
               "touch late.txt");
    EXPECT_EQ(run(do_spawn, "./quiex SUSPEND2000 sa secret db"), "");
    EXPECT_EQ(test::read_file(dir / "seen.txt"), "present\n");  // created before quiex started
    EXPECT_FALSE(test::file_exists(dir / "quiex.run"));
    EXPECT_FALSE(test::file_exists(dir / "late.txt"));  // returned once the marker went, not at quiex's end
    test::write_file(dir / "go", "");
    EXPECT_TRUE(test::eventually([&] { return test::file_exists(dir / "late.txt"); }));
}

// The marker check looks again as soon as quiex deletes its marker: here a
// check left to itself would wait the test's whole patience, and the pauses
// pass at once.
TEST_F(Spawn, TheMarkerCheckEndsWhenQuiexDeletesTheMarker) {
    struct ChangeClock : platform::Clock {
        void sleep_seconds(int) override {}
        std::chrono::milliseconds wait_readable(int fd, std::chrono::milliseconds most) override {
            checks += 1;
            pollfd waiting = {fd, POLLIN, 0};
            const int ms = static_cast<int>(test::patience().count());
            return ::poll(&waiting, 1, ms) > 0 ? std::chrono::milliseconds(1) : most;
        }
        int checks = 0;
    } changes;
    platform::set_clock(&changes);
    fake_quiex("sleep 0.2; rm -f quiex.run");
    EXPECT_EQ(run(do_spawn, "./quiex SUSPEND2000 sa secret db"), "");
    EXPECT_FALSE(test::file_exists(dir / "quiex.run"));
    EXPECT_GE(changes.checks, 1);
    platform::set_clock(&clock);
}

TEST_F(Spawn, QuiexThatKeepsItsMarkerTimesOutAfterSixtyChecks) {
    fake_quiex("sleep 1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(do_spawn, dir / "quiex suspend70 sa secret db"), "quiex suspend timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60 * 10ms);
}

TEST_F(Spawn, OnlyASpawnOfAProgramNamedQuiexCreatesTheMarker) {
    fake_quiex("sleep 0.1");
    test::write_file(dir / "quiex.exe", "#!/bin/sh\n");
    chmod((dir / "quiex.exe").c_str(), 0755);
    EXPECT_EQ(run(do_spawnwait, "./quiex suspend2000 sa secret db"), "");
    EXPECT_EQ(run(do_spawn, "./quiex.exe suspend2000 sa secret db"), "");
    EXPECT_EQ(run(do_spawn, "echo quiex suspend2000"), "");
    EXPECT_FALSE(test::file_exists(dir / "quiex.run"));
}

TEST_F(Spawn, ABatchFileThatCannotBeWrittenIsTheAnswer) {
    program_dir = dir / "missing/";
    EXPECT_EQ(run(do_spawnwait, "true"), "cannot create qfspawn.bat");
    EXPECT_EQ(run(do_spawn, "true"), "cannot create qfspawn.bat");
    EXPECT_NE(test::read_file(log_path).find("cannot create qfspawn.bat"), std::string::npos);
}

TEST(QuiexPassword, IsHiddenWhereverAQuiexCommandLineIsShown) {
    struct Case {
        const char* name;
        std::string line, shown;
    } cases[] = {
        {"suspend", "srv c1 spawn /opt/zov/bin/quiex SUSPEND2000 sa s3cr3t db x.dmp",
         "srv c1 spawn /opt/zov/bin/quiex SUSPEND2000 sa ******** db x.dmp"},
        {"lower case, quoted", "spawnwait ./quiex resume70 sa \"pass word\" \"my db\"",
         "spawnwait ./quiex resume70 sa ******** \"my db\""},
        {"trusted stays", "quiex suspend70 trusted trusted db", "quiex suspend70 trusted trusted db"},
        {"from the environment", "quiex restore2000 sa - db", "quiex restore2000 sa - db"},
        {"no password in resume2000", "quiex RESUME2000", "quiex RESUME2000"},
        {"not quiex", "spawn backup SUSPEND70 a b c", "spawn backup SUSPEND70 a b c"},
        {"two commands", "quiex suspend70 u p1 d; quiex resume70 u p2 d",
         "quiex suspend70 u ******** d; quiex resume70 u ******** d"},
        {"quoted path", "spawn \"/opt/my tools/quiex\" SUSPEND70 sa pw db",
         "spawn \"/opt/my tools/quiex\" SUSPEND70 sa ******** db"},
        {"inside sh -c", "spawn sh -c 'cd /opt && ./quiex suspend2000 sa pw \"db\"' x",
         "spawn sh -c 'cd /opt && ./quiex suspend2000 sa ******** \"db\"' x"},
        {"with .exe", "spawn C:\\Tools\\QUIEX.EXE resume70 sa pw db", "spawn C:\\Tools\\QUIEX.EXE resume70 sa ******** db"},
    };
    for (const Case& c : cases) EXPECT_EQ(without_quiex_password(c.line), c.shown) << c.name;
}

// Log lines of every origin: a damaged frame, a request file's line, a
// line that failed to go out.
TEST_F(Spawn, ThePasswordStaysOutOfEveryLogLine) {
    std::string frame = "123456 srv c1 spawn ./quiex SUSPEND70 sa s3cr3t db";
    validate(frame);
    write_log(log_path, "external command: c1 c1 spawnwait /opt/zov/quiex resume70 sa s3cr3t db");
    const std::string log = test::read_file(log_path);
    EXPECT_NE(log.find("*** validation failure: 123456 srv c1 spawn ./quiex SUSPEND70 sa ******** db"),
              std::string::npos) << log;
    EXPECT_NE(log.find("/opt/zov/quiex resume70 sa ******** db"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

TEST_F(Spawn, ThePasswordStaysOutOfTheTrace) {
    trace_enabled = true;
    testing::internal::CaptureStdout();
    run(do_spawnwait, "./quiex SUSPEND70 sa s3cr3t db");
    const std::string printed = testing::internal::GetCapturedStdout();
    trace_enabled = false;
    EXPECT_NE(printed.find("spawning (wait):./quiex SUSPEND70 sa ******** db"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace zov
