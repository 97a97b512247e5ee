// The external command file read by the main loop's check, on a server with
// no agent: what counts as a complete request, what is refused, and how a
// request is taken out of the way of the next one while it runs.
#include "service/external_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "scripts/external_status.h"
#include "scripts/script_state.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

class ExternalCommandFile : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "services", "");
        setenv("ZOV_SERVICES_FILE", (dir / "services").c_str(), 1);
        program_dir = dir / "bin/";
        std::filesystem::create_directories(program_dir + "jobs");
        log_path = dir / "zov1.log";
        host_name = "node1";
        is_server = true;
        trace_enabled = false;
        script_state = 0;
    }
    void TearDown() override {
        check();  // forgets a partial request
        unsetenv("ZOV_SERVICES_FILE");
        log_path.clear();
        is_server = false;
    }

    // One pass of the main loop's check.
    void check() {
        int silence = 5;
        check_external_command(silence, parser, link, session);
    }
    std::string jobs(const std::string& name) const { return program_dir + "jobs/" + name; }
    std::string status() const { return test::read_file(jobs("zov0.sta")); }
    int logged(const std::string& text) const { return test::occurrences(test::read_file(log_path), text); }

    test::TempDir dir;
    test::RecordingClock clock;
    bool connected = false;
    ClientSocket link{"", "fake", connected, false, 0};
    CliParser parser{dir / "bin/", "show this"};
    AgentSession session{"node1", "", 2, false, 1};
};

TEST_F(ExternalCommandFile, ARequestWithoutALineFeedWaitsForAPassWithoutChange) {
    // Written in two pieces, a pass apart: the whole line runs, once.
    test::write_file(jobs("zov0.ext"), "DEL");
    check();
    EXPECT_TRUE(test::file_exists(jobs("zov0.ext")));
    EXPECT_EQ(logged("zov0.ext exists"), 0);
    test::write_file(jobs("zov0.ext"), "DELAY 0");
    check();
    EXPECT_EQ(logged("external command: "), 0);
    check();
    EXPECT_EQ(logged("external command: node1 node1 delay 0"), 1);
    EXPECT_FALSE(test::file_exists(jobs("zov0.ext")));
    EXPECT_EQ(status(), "Job complete!\n");

    // A line feed completes the request at once; only its first line counts.
    test::write_file(jobs("zov0.ext"), "bomb\r\ndelay 0\n");
    check();
    EXPECT_EQ(logged("external command: node1 node1 bomb"), 1);
    EXPECT_EQ(status(), "Job error: script bombed\n");

    // A first line longer than a request can be is cut to its 254 bytes.
    test::write_file(jobs("zov0.ext"), "delay 0 " + std::string(400, 'x') + "\n");
    check();
    EXPECT_EQ(logged("external command: node1 node1 delay 0 " + std::string(254 - 8, 'x') + "\n"), 1);
    EXPECT_EQ(logged("zov0.ext exists"), 3);
}

// A request file written or moved in ends the main loop's wait for a frame:
// the pass that takes it follows at once.
TEST_F(ExternalCommandFile, ARequestFileComingInEndsTheMainLoopsWait) {
    check();  // the main loop's first pass
    std::uint64_t seen = inbox_signal.count();
    test::write_file(jobs("zov0.new"), "delay 0\n");
    ASSERT_EQ(std::rename(jobs("zov0.new").c_str(), jobs("zov0.ext").c_str()), 0);
    EXPECT_TRUE(test::eventually([&] { return inbox_signal.count() > seen; }));
    check();
    EXPECT_EQ(logged("external command: node1 node1 delay 0"), 1);

    seen = inbox_signal.count();
    test::write_file(jobs("zov0.ext"), "delay 1\n");  // written in place
    EXPECT_TRUE(test::eventually([&] { return inbox_signal.count() > seen; }));
    check();
    EXPECT_EQ(logged("external command: node1 node1 delay 1"), 1);
}

TEST_F(ExternalCommandFile, ARequestThatIsNotAPlainFileIsRefused) {
    const std::string key = program_dir + "zov.key";
    test::write_file(key, "NodeKeyNeverLogged\n");
    const std::string target = dir / "target";
    test::write_file(target, "untouched\n");
    const std::string request = jobs("zov0.ext");
    // Were a FIFO opened for reading, the rescue would let the open return.
    std::unique_ptr<test::FifoRescue> rescue;
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a link to the node key", [&] { std::filesystem::create_symlink("../zov.key", request); }},
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/zero", request); }},
        {"a directory", [&] { std::filesystem::create_directory(request); }},
        {"a FIFO", [&] {
             ASSERT_EQ(mkfifo(request.c_str(), 0644), 0);
             rescue = std::make_unique<test::FifoRescue>(request);
         }},
    };
    for (const Case& c : cases) {
        c.make();
        check();
        if (rescue) {
            EXPECT_FALSE(rescue->release()) << c.name << ": the request was opened and waited on";
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(request))) << c.name;
        EXPECT_EQ(logged("refused request file " + request + ": "), 1) << c.name;
        EXPECT_EQ(status().substr(0, 33), "Job error: request file refused: ") << c.name;
        std::filesystem::remove(log_path);
    }
    EXPECT_EQ(test::read_file(key), "NodeKeyNeverLogged\n");

    // The status file is written only as a file of its own, never through a
    // link planted under its name.
    std::filesystem::remove(jobs("zov0.sta"));
    std::filesystem::create_symlink(target, jobs("zov0.sta"));
    std::string result;
    finish_external_job(result);
    EXPECT_EQ(result, "cannot create status file: " + jobs("zov0.sta"));
    EXPECT_EQ(test::read_file(target), "untouched\n");
    EXPECT_EQ(logged("refused status file " + jobs("zov0.sta") + ": a symbolic link"), 1);
    // A request removes the stale link first and answers in a file of its own.
    test::write_file(request, "delay 0\n");
    check();
    EXPECT_EQ(status(), "Job complete!\n");
    EXPECT_FALSE(std::filesystem::is_symlink(jobs("zov0.sta")));
    EXPECT_EQ(test::read_file(target), "untouched\n");
}

TEST_F(ExternalCommandFile, ARequestWrittenWhileOneRunsWaitsForItsTurn) {
    test::write_file(jobs("zov0.sta"), "Job error: the request before\n");
    test::write_file(jobs("zov0.ext"), "delay 7\n");
    // The delay's wait stands for the running job: another program writes
    // the next request meanwhile.
    std::string seen_while_running;
    clock.on_wait(clock.waits().size() + 1, [&] {
        seen_while_running = test::file_exists(jobs("zov0.ext")) ? "request still there"
                             : test::file_exists(jobs("zov0.sta")) ? "old status still there"
                                                                   : test::read_file(jobs("zov0.run"));
        test::write_file(jobs("zov0.ext"), "bomb\n");
    });
    check();
    EXPECT_EQ(seen_while_running, "delay 7\n");
    EXPECT_EQ(status(), "Job complete!\n");
    EXPECT_EQ(test::read_file(jobs("zov0.ext")), "bomb\n");
    EXPECT_FALSE(test::file_exists(jobs("zov0.run")));
    EXPECT_EQ(logged("deleting:" + jobs("zov0.run")), 1);

    check();
    EXPECT_EQ(logged("external command: node1 node1 bomb"), 1);
    EXPECT_EQ(status(), "Job error: script bombed\n");
    EXPECT_FALSE(test::file_exists(jobs("zov0.ext")));

    // Where the request cannot be moved to, it is not run but answered.
    std::filesystem::create_directories(jobs("zov0.run/kept"));
    test::write_file(jobs("zov0.ext"), "delay 0\n");
    check();
    EXPECT_EQ(logged("external command: node1 node1 delay 0"), 0);
    EXPECT_EQ(logged("cannot take request file " + jobs("zov0.ext") + ": "), 1);
    EXPECT_EQ(status().rfind("Job error: cannot take request file: ", 0), 0u) << status();
    EXPECT_FALSE(test::file_exists(jobs("zov0.ext")));
}

TEST_F(ExternalCommandFile, ARequestCutShortByARestartIsAnsweredAndNotRunAgain) {
    const std::string key = program_dir + "zov.key";
    test::write_file(key, "NodeKeyNeverLogged\n");
    const std::string taken = jobs("zov0.run");
    struct Case {
        const char* name;
        std::function<void()> leave;
        const char* status;
    } cases[] = {
        {"a request", [&] { test::write_file(taken, "SCRIPT stor1_a\r\nignored\n"); },
         "Job error: request cut short by a restart, not run again: SCRIPT stor1_a\n"},
        {"a link to the node key", [&] { std::filesystem::create_symlink("../zov.key", taken); },
         "Job error: request cut short by a restart, not run again: (a symbolic link)\n"},
        {"nothing", [] {}, ""},
    };
    for (const Case& c : cases) {
        test::write_file(jobs("zov0.sta"), "Job complete!\n");  // the request before it
        c.leave();
        answer_cut_short_request();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(taken))) << c.name;
        if (*c.status == '\0') {
            EXPECT_EQ(status(), "Job complete!\n") << c.name;
            continue;
        }
        EXPECT_EQ(status(), c.status) << c.name;
        std::string logged_status = c.status;
        logged_status.pop_back();
        EXPECT_EQ(logged(logged_status), 1) << c.name;
    }
    EXPECT_EQ(logged("external command: "), 0);
    EXPECT_EQ(logged("NodeKeyNeverLogged"), 0);
    EXPECT_EQ(test::read_file(key), "NodeKeyNeverLogged\n");
}

}  // namespace
}  // namespace zov
