// The fate of a held freeze (a SQL Server snapshot on the simulated
// database server) as the resume reports it: a freeze that did not hold
// until RESUME2000 fails the resume with exit 3 and one line in quiex.err
// that names what was frozen and what happened; the hold limit comes
// from zov.ini.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "quiex/freeze_hold.h"
#include "quiex/freeze_record.h"
#include "quiex/tool_log.h"
#include "quiex_fixture.h"

namespace zov {
namespace {

using quiex::FreezeRecord;
using test::occurrences;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool recorded(const test::QuiexStand& stand, FreezeRecord::State state) {
    const auto record = quiex::read_freeze_record(stand.bin());
    return record && record->state == state;
}

TEST(FreezeFate, AFreezeThatDidNotHoldFailsTheResumeWithItsReason) {
    struct Case {
        const char* name;
        // Loses the freeze that `suspend` holds, before the resume.
        std::function<void(test::QuiexStand&, test::Process& suspend)> lose;
        std::string reason;
        std::string ini = "";
    } cases[] = {
        {"holder killed",
         [](test::QuiexStand&, test::Process& suspend) {
             suspend.signal(SIGKILL);
             suspend.wait();
         },
         "its holder ended while the application was frozen"},
        {"server stopped",
         [](test::QuiexStand& stand, test::Process&) {
             stand.stop_server();
             ASSERT_TRUE(test::eventually([&] { return recorded(stand, FreezeRecord::State::lost); }));
         },
         "the backup ended at "},
        // The resume ends a holder that does not answer within its bound.
        {"holder stopped", [](test::QuiexStand&, test::Process& suspend) { suspend.signal(SIGSTOP); },
         "did not answer the resume within 30 s and was ended at "},
        {"limit passed",
         [](test::QuiexStand& stand, test::Process& suspend) {
             EXPECT_EQ(suspend.wait(), quiex::freeze_not_held_exit_code);
             EXPECT_TRUE(recorded(stand, FreezeRecord::State::lost));
         },
         "no resume came within freeze_limit (20 s)", "freeze_limit 20\n"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::QuiexStand stand(dir.path());
        ASSERT_TRUE(stand.start_server());
        test::write_file(stand.bin() + "zov.ini", "server srv\n" + c.ini);
        test::write_file(stand.bin() + "quiex.run", " \n");
        auto suspend = stand.start({"SUSPEND2000", "sa", "secret", "Sales"});
        // quiex.run goes once the record says frozen (a short hold may be over soon after).
        ASSERT_TRUE(test::eventually([&] { return !test::file_exists(stand.bin() + "quiex.run"); })) << c.name;
        c.lose(stand, *suspend);

        std::string output;
        EXPECT_EQ(stand.run({"RESUME2000"}, &output), quiex::freeze_not_held_exit_code) << c.name << output;
        const std::string reason = test::read_file(stand.bin() + "quiex.err");
        EXPECT_EQ(reason.rfind("SQL Server database Sales: ", 0), 0u) << c.name << ": " << reason;
        EXPECT_TRUE(has(reason, c.reason)) << c.name << ": " << reason;
        EXPECT_EQ(occurrences(reason, "\n"), 1) << c.name;
        EXPECT_TRUE(has(stand.log(), reason.substr(0, reason.size() - 1))) << c.name << stand.log();
        EXPECT_TRUE(recorded(stand, FreezeRecord::State::lost)) << c.name;
        EXPECT_NE(suspend->wait(), -1) << c.name;  // no holder is left
    }
}

// The service that started quiex names itself; once it has gone, nobody
// will resume, and the holder thaws at once.
TEST(FreezeFate, TheFreezeEndsWhenTheServiceEnds) {
    test::TempDir dir;
    test::QuiexStand stand(dir.path());
    ASSERT_TRUE(stand.start_server());
    test::Process service({"/bin/sleep", "600"});
    stand.env()["ZOV_SERVICE_PID"] = std::to_string(service.pid());
    test::write_file(stand.bin() + "zov.ini", "server srv\nfreeze_limit 86400\n");  // unless the service's end cuts it
    auto suspend = stand.start({"SUSPEND2000", "sa", "secret", "Sales"});
    ASSERT_TRUE(test::eventually([&] { return recorded(stand, FreezeRecord::State::frozen); }));
    service.signal(SIGKILL);
    service.wait();
    EXPECT_EQ(suspend->wait(), quiex::freeze_not_held_exit_code) << suspend->output();
    EXPECT_EQ(stand.events("thaw", "Sales").size(), 1u);
    EXPECT_EQ(stand.run({"RESUME2000"}), quiex::freeze_not_held_exit_code);
    EXPECT_TRUE(has(test::read_file(stand.bin() + "quiex.err"),
                    "SQL Server database Sales: the service (pid " + std::to_string(service.pid()) + ") ended at "));
}

TEST(FreezeFate, TheHoldLimitIsZovIniFreezeLimit) {
    test::TempDir dir;
    quiex::tool_dir = dir.path() + "/";
    struct Case {
        const char* ini;
        int seconds;
        const char* logged;
    } cases[] = {
        {"server srv\n", 300, ""},
        {"server srv\nfreeze_limit 20\n", 20, ""},
        {"FREEZE_LIMIT 45 s\n", 45, ""},
        {"freeze_limit soon\n", 300, "zov.ini freeze_limit \"soon\" is not a number of seconds: 300 s are used."},
        {"freeze_limit 0\n", 1, "zov.ini freeze_limit 0 is out of range: 1 s are used."},
    };
    for (const Case& c : cases) {
        std::remove((dir / "quiex.log").c_str());
        test::write_file(dir / "zov.ini", c.ini);
        EXPECT_EQ(quiex::hold_limit_seconds(), c.seconds) << c.ini;
        EXPECT_TRUE(has(test::read_file(dir / "quiex.log"), c.logged)) << c.ini;
    }
}

}  // namespace
}  // namespace zov
