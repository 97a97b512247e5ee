// The command executor's table and dispatch, the handling of one inbox frame
// (do_quillfox) and the wait of command_and_response, on a server "srv"
// with one connected client "c1" and no agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/run_state.h"
#include "nodelink/link_state.h"
#include "nodelink/link_test_support.h"
#include "platform/clock.h"
#include "scripts/command_and_response.h"
#include "scripts/command_executor.h"
#include "scripts/owed_reports.h"
#include "scripts/script_interpreter.h"
#include "scripts/script_state.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

class Executor : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "services", "");
        setenv("ZOV_SERVICES_FILE", (dir / "services").c_str(), 1);
        program_dir = dir / "bin/";
        std::filesystem::create_directories(program_dir + "jobs");
        log_path = dir / "zov1.log";
        host_name = "srv";
        is_server = true;
        trace_enabled = false;
        script_state = 0;
        reset_node_link_state();
        correspondent_hosts = " srv c1 ";
    }
    void TearDown() override {
        reset_node_link_state();
        correspondent_hosts.clear();
        unsetenv("ZOV_SERVICES_FILE");
        log_path.clear();
        is_server = false;
    }

    struct Outcome {
        int result;
        int reply_kind;
        int timeout;
        std::string answer;
    };
    Outcome execute(const std::string& line) {
        Outcome o{-1, -1, -1, "stale"};
        o.result = execute_command(link, parser, session, line, o.reply_kind, o.timeout, o.answer);
        return o;
    }
    // The bodies queued for the clients, oldest first.
    static std::vector<std::string> sent() { return test::outbox_bodies(); }

    test::TempDir dir;
    test::RecordingClock clock;
    bool connected = false;
    ClientSocket link{"", "fake", connected, false, 0};
    CliParser parser{dir / "bin/", "show this"};
    AgentSession session{"srv", "", 2, false, 1};
};

TEST(CommandTable, ReplyKindsAndTimeOuts) {
    struct Entry {
        const char* word;
        int reply_kind, timeout;
    } table[] = {
        {"clientstart", 2, 3000}, {"abort", 2, 5000},        {"script", 1, 50000},   {"monitor", 2, 60},
        {"spawn", 1, 5000},       {"spawnwait", 1, 5000},    {"delay", 1, 10},       {"cli", 1, 60},
        {"waitnormal", 1, 51000}, {"getconnections", 2, 60}, {"connections", 2, 60}, {"getcloneable", 2, 500},
        {"cloneable", 2, 60},     {"mount", 1, 600},         {"mountverify", 2, 600}, {"mountverified", 2, 60},
        {"dismount", 1, 600},     {"forcescan", 1, 600},     {"capture", 1, 600},    {"restore", 1, 600},
        {"ping", 2, 10},          {"bomb", 2, 10},           {"preferonline", 1, 60},
    };
    for (const Entry& e : table) {
        int reply_kind = -1, timeout = -1;
        lookup_command(e.word, reply_kind, timeout);
        EXPECT_EQ(reply_kind, e.reply_kind) << e.word;
        EXPECT_EQ(timeout, e.timeout) << e.word;
    }
    for (const char* unknown : {"frobnicate", "DELAY", "", "done"}) {
        int reply_kind = 7, timeout = 8;
        lookup_command(unknown, reply_kind, timeout);
        EXPECT_EQ(reply_kind, 7) << unknown;
        EXPECT_EQ(timeout, 8) << unknown;
    }
}

TEST_F(Executor, HereThereAndNotOnline) {
    struct Case {
        const char* behaviour;
        const char* line;
        int result, reply_kind, timeout;
        const char* answer;
        const char* sent;  // "" when nothing goes out
    } cases[] = {
        {"a delay here waits and reports 10 more", "script srv delay 30", ran_here, reply_done, 40, "", ""},
        {"a delay there is sent with the same time-out", "script c1 delay 30", sent_to_target, reply_done, 40, "",
         "srv c1 delay 30 \n"},
        {"a host that never connected is not online", "script c9 delay 30", target_offline, reply_nothing, 40,
         "client not online", ""},
        {"an unknown word runs nothing here", "script srv frobnicate x", ran_here, reply_done, 10000, "", ""},
        {"and goes out with the default time-out", "script c1 frobnicate x", sent_to_target, reply_done, 10000, "",
         "srv c1 frobnicate x \n"},
        {"bomb answers", "script srv bomb", ran_here, reply_nothing, 10, "script bombed", ""},
        {"a delay that no sum can hold is cut", "script srv delay 2147483647", ran_here, reply_done, 1000010, "",
         ""},
        {"also when sent", "script c1 delay 99999999999999999999", sent_to_target, reply_done, 1000010, "",
         "srv c1 delay 99999999999999999999 \n"},
        {"a negative delay waits nothing", "script srv delay -5", ran_here, reply_done, 10, "", ""},
    };
    for (const Case& c : cases) {
        reset_node_link_state();
        const Outcome o = execute(c.line);
        EXPECT_EQ(o.result, c.result) << c.behaviour;
        EXPECT_EQ(o.reply_kind, c.reply_kind) << c.behaviour;
        EXPECT_EQ(o.timeout, c.timeout) << c.behaviour;
        EXPECT_EQ(o.answer, c.answer) << c.behaviour;
        const std::vector<std::string> bodies = sent();
        EXPECT_EQ(bodies.size(), std::string(c.sent).empty() ? 0u : 1u) << c.behaviour;
        if (!bodies.empty()) {
            EXPECT_EQ(bodies[0], c.sent) << c.behaviour;
        }
    }
    // Only the delays run here waited, each for its own (cut) length.
    EXPECT_EQ(clock.waits(), (std::vector<int>{30, 1000000, 0}));
    EXPECT_NE(test::read_file(log_path).find("executing: script srv delay 30"), std::string::npos);

    // On a client a host it does not know is sent to anyway: the server decides.
    is_server = false;
    const Outcome o = execute("script c9 delay 1");
    EXPECT_EQ(o.result, sent_to_target);
    EXPECT_EQ(o.answer, "");
}

TEST_F(Executor, AScriptCompletionReportIsPassedToTheStatusFile) {
    const Outcome o = execute("c1 srv done script Job error: cannot open");
    EXPECT_EQ(o.result, ran_here);
    EXPECT_EQ(o.reply_kind, reply_none_report);
    EXPECT_EQ(o.answer, "Job error: Joberror:cannotopen");
    EXPECT_EQ(test::read_file(program_dir + "jobs/zov0.sta"), "Job error: Joberror:cannotopen\n");
    // Another completion report is left to the waiting step.
    const Outcome other = execute("c1 srv done mount ok");
    EXPECT_EQ(other.reply_kind, reply_none_report);
    EXPECT_EQ(other.answer, "");
}

TEST_F(Executor, OneInboxFrameAtATime) {
    std::string result = "stale", new_hosts;
    int silence = 9;
    EXPECT_EQ(do_quillfox(result, new_hosts, silence, parser, link, session), "");
    EXPECT_EQ(silence, 9);  // nothing taken: no sign of life

    // Oldest first; a command for this node is run and reported on.
    ASSERT_TRUE(store_in_inbox("c1 srv frobnicate now\n"));
    ASSERT_TRUE(store_in_inbox("c2 srv bomb\n"));
    ASSERT_TRUE(store_in_inbox("C1 SRV Delay 2\n"));
    EXPECT_EQ(do_quillfox(result, new_hosts, silence, parser, link, session), "frobnicate");
    EXPECT_EQ(silence, 0);
    EXPECT_EQ(result, "");
    EXPECT_EQ(new_hosts, "");
    EXPECT_EQ(do_quillfox(result, new_hosts, silence, parser, link, session), "bomb");
    EXPECT_EQ(result, "script bombed");
    EXPECT_EQ(new_hosts, "c2 ");  // a sender not yet known is a new client
    EXPECT_EQ(do_quillfox(result, new_hosts, silence, parser, link, session), "delay");
    EXPECT_EQ(do_quillfox(result, new_hosts, silence, parser, link, session), "");
    // An unknown word is answered "done word"; bomb has no report.
    EXPECT_EQ(sent(), (std::vector<std::string>{"srv c1 done frobnicate \n", "srv c1 done delay \n"}));
    EXPECT_EQ(clock.waits(), std::vector<int>{2});

    // A frame for another node is not run here.
    ASSERT_TRUE(store_in_inbox("c1 c2 bomb\n"));
    EXPECT_EQ(do_quillfox(result, new_hosts, silence, parser, link, session), "bomb");
    EXPECT_EQ(result, "");
}

TEST_F(Executor, AClientKeepsItsLastReportForAResendOnlyUntilTheServersNextCommand) {
    host_name = "c1";
    is_server = false;
    std::string result, new_hosts;
    int silence = 0;
    // A ping proves nothing: the report may still be lost with the link.
    pending_message = "done cli ok";
    ASSERT_TRUE(store_in_inbox("srv c1 ping\n"));
    do_quillfox(result, new_hosts, silence, parser, link, session);
    EXPECT_EQ(pending_message, "done cli ok");
    // The next command means the server had it; resent after a
    // reconnection it would end the server's wait for this command.
    ASSERT_TRUE(store_in_inbox("srv c1 monitor mounting\n"));
    do_quillfox(result, new_hosts, silence, parser, link, session);
    EXPECT_EQ(pending_message, "");
    // Its own report is kept in turn.
    ASSERT_TRUE(store_in_inbox("srv c1 delay 0\n"));
    do_quillfox(result, new_hosts, silence, parser, link, session);
    EXPECT_EQ(pending_message, "done delay ");
    pending_message.clear();
}

TEST_F(Executor, CommandAndResponseWaitsForThePeersAnswer) {
    struct Case {
        const char* behaviour;
        int answered_at;  // the wait during which c1's answer arrives; 0: never
        const char* answer;
        int limit;
        const char* result;
        const char* detail;
        int cycles;
    } cases[] = {
        {"answered in the first cycle", 1, "c1 srv mountverified ok 3 d101\n", 3, "", "ok 3 d101\n", 1},
        {"an answer in the last cycle counts", 3, "c1 srv mountverified ok 1\n", 3, "", "ok 1\n", 3},
        {"no answer", 0, "", 3, "- Timeout waiting for response", "", 3},
        {"another word is no answer", 1, "c1 srv mounted ok\n", 2, "- Timeout waiting for response", "", 2},
    };
    for (const Case& c : cases) {
        reset_node_link_state();
        test::RecordingClock waits;
        if (c.answered_at > 0) {
            const std::string body = c.answer;
            waits.on_wait(static_cast<std::size_t>(c.answered_at), [body] { store_in_inbox(body); });
        }
        int limit = c.limit;
        std::string result = "stale", detail = "stale";
        command_and_response("srv c1 mountverify stor1_a", "mountverified", "c1", limit, result, detail, parser,
                             link, session);
        EXPECT_EQ(result, c.result) << c.behaviour;
        if (c.answered_at > 0 && std::string(c.result).empty()) {
            EXPECT_EQ(detail, c.detail) << c.behaviour;
        }
        EXPECT_EQ(waits.waits(), std::vector<int>(static_cast<std::size_t>(c.cycles), 1)) << c.behaviour;
        EXPECT_EQ(limit, c.limit - c.cycles) << c.behaviour;
        EXPECT_EQ(sent().front(), "srv c1 mountverify stor1_a \n") << c.behaviour;
    }

    // The ring has wrapped: the answer sits in slot 0, an older frame in
    // slot 99. The answer is handled before the wait ends, so its failure
    // is the result.
    reset_node_link_state();
    {
        test::RecordingClock waits;
        waits.on_wait(1, [] {
            {
                auto lock = lock_node_link(std::chrono::seconds(1));
                inbox_position = inbox_slots - 2;
            }
            store_in_inbox("c1 srv ping");
            store_in_inbox("c1 srv cloneable failure unit d7 is busy");
        });
        int limit = 3;
        std::string result, detail;
        command_and_response("srv c1 getcloneable any", "cloneable", "c1", limit, result, detail, parser, link,
                             session);
        EXPECT_EQ(result, "unit d7 is busy");
        EXPECT_EQ(detail, "failure unit d7 is busy");
        EXPECT_EQ(limit, 2);
        auto lock = lock_node_link(std::chrono::seconds(1));
        EXPECT_TRUE(std::all_of(inbox.begin(), inbox.end(), [](const std::string& s) { return s.empty(); }));
    }

    // A peer that is not connected is not asked.
    reset_node_link_state();
    int limit = 5;
    std::string result, detail;
    command_and_response("srv c9 mountverify x", "mountverified", "c9", limit, result, detail, parser, link,
                         session);
    EXPECT_EQ(result, "host is not online");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(limit, 5);
}

// A stop request ends a command that would wait for a long time, on the
// process's own clock too, and starts no script.
TEST_F(Executor, AStopRequestEndsALongDelayAndStartsNoScript) {
    platform::set_clock(nullptr);  // the real clock: a day's delay must not be slept
    std::thread stopper([] { stop_requested = true; });
    const Outcome delayed = execute("script srv delay 86400");
    stopper.join();
    platform::set_clock(&clock);
    EXPECT_EQ(delayed.result, ran_here);
    EXPECT_EQ(delayed.answer, "service stopping");

    test::write_file(program_dir + "jobs/stor1_x.zov", "srv delay 0\n");
    const Outcome script = execute("script srv script stor1_x");
    stop_requested = false;
    EXPECT_EQ(script.answer, "Script error: service stopping");
    EXPECT_TRUE(test::file_exists(program_dir + "jobs/stor1_x.zov"));  // not parked: nothing of it ran
    EXPECT_FALSE(test::file_exists(program_dir + "jobs/undo_stor1_x.zov"));
}

// The wait ends before its limit for a stop request, and for a peer whose
// link is lost and that does not answer within its grace; a client that
// announces itself meanwhile is greeted at once, not after the wait.
TEST_F(Executor, CommandAndResponseEndsForAStopOrALostPeerAndGreetsReturningClients) {
    struct Case {
        const char* behaviour;
        int stop_at, lost_at, answered_at, announced_at;  // the wait at which it happens; 0: never
        const char* result;
        int cycles;
    } cases[] = {
        {"a stop ends it at once", 2, 0, 0, 0, "service stopping", 2},
        {"a lost peer has its grace", 0, 1, 0, 0, "connection lost with c1", 1 + 3},
        {"and may answer within it", 0, 1, 3, 0, "", 3},
        {"a client back meanwhile is greeted", 0, 0, 4, 2, "", 4},
    };
    lost_node_grace = 3;
    version_token = "V1.1a(60)";
    for (const Case& c : cases) {
        reset_node_link_state();
        correspondent_hosts = " srv c1 ";
        count_client_link("c1", +1);
        count_client_link("c2", +1);  // c2's new link is up; its announcement follows
        test::RecordingClock waits;
        if (c.stop_at > 0) waits.on_wait(static_cast<std::size_t>(c.stop_at), [] { stop_requested = true; });
        if (c.lost_at > 0) waits.on_wait(static_cast<std::size_t>(c.lost_at), [] { count_client_link("c1", -1); });
        if (c.answered_at > 0) {
            waits.on_wait(static_cast<std::size_t>(c.answered_at), [] { store_in_inbox("c1 srv mountverified ok 3\n"); });
        }
        if (c.announced_at > 0) {
            waits.on_wait(static_cast<std::size_t>(c.announced_at),
                          [] { store_in_inbox("c2 srv client online V1.1a(60)\n"); });
        }
        int limit = 100;
        std::string result = "stale", detail;
        command_and_response("srv c1 mountverify stor1_a", "mountverified", "c1", limit, result, detail, parser,
                             link, session);
        stop_requested = false;
        EXPECT_EQ(result, c.result) << c.behaviour;
        EXPECT_EQ(waits.waits().size(), static_cast<std::size_t>(c.cycles)) << c.behaviour;
        const std::vector<std::string> bodies = sent();
        const bool greeted = std::find(bodies.begin(), bodies.end(), "srv c2 clientstart V1.1a(60) \n") != bodies.end();
        EXPECT_EQ(greeted, c.announced_at > 0) << c.behaviour;
        EXPECT_EQ(is_correspondent("c2"), c.announced_at > 0) << c.behaviour;
    }
    lost_node_grace = default_lost_node_grace;
}

// A clock whose waits for a frame end at the frame, as the process's own
// clock does, without waiting at all: before the n-th wait `arrive(n)` may
// store frames (they come in during it); a wait that sees a frame counts
// `cut_short` of system time, one that sees none the whole pass.
class FrameClock : public platform::Clock {
public:
    FrameClock() { platform::set_clock(this); }
    ~FrameClock() override { platform::set_clock(nullptr); }
    void sleep_seconds(int) override {}
    std::chrono::milliseconds wait_for(const platform::Signal& signal, std::uint64_t seen,
                                       std::chrono::milliseconds most) override {
        waits += 1;
        if (arrive) arrive(waits);
        return signal.count() != seen ? cut_short : most;
    }
    std::function<void(int)> arrive;
    int waits = 0;
    std::chrono::milliseconds cut_short{100};
};

// Every wait for a node's answer takes the answer in the pass it comes in,
// and keeps its limit in seconds waited: frames that end its passes early
// (a ping every 100 ms) do not make it give up sooner.
TEST_F(Executor, WaitsForAnAnswerTakeItAsItComesAndKeepTheirLimitsInSecondsWaited) {
    struct Case {
        const char* behaviour;
        const char* line;   // "" for command_and_response's getcloneable
        int limit;          // cycles or polls
        int answered_at;    // the wait during which the answer comes; 0: never
        const char* answer;
        const char* result;
        int waits;
    } cases[] = {
        {"the peer's answer, at once", "", 3, 2, "c1 srv cloneable none\n", "", 2},
        {"no answer: 2 s of 100 ms passes", "", 2, 0, "", "- Timeout waiting for response", 20},
        {"the done report, at once", "script c1 mount d1 f", 3, 3, "c1 srv done mount \n", "", 3},
        {"no report: 2 s of 100 ms passes", "script c1 mount d1 f", 3, 0, "", "command timeout", 20},
        {"a silent copy: 299 s of passes", "script c1 waitnormal d1", 400, 0, "", "remote host not responding",
         2990},
    };
    for (const Case& c : cases) {
        reset_node_link_state();
        correspondent_hosts = " srv c1 ";
        FrameClock clock;
        const std::string answer = c.answer;
        const int answered_at = c.answered_at;
        clock.arrive = [&](int wait) {
            store_in_inbox(wait == answered_at ? answer : "c1 srv ping\n");
        };
        std::string result = "stale";
        int limit = c.limit;
        if (std::string(c.line).empty()) {
            std::string detail;
            command_and_response("srv c1 getcloneable any", "cloneable", "c1", limit, result, detail, parser, link,
                                 session);
            EXPECT_EQ(limit, c.result[0] == '\0' ? c.limit : 0) << c.behaviour;
        } else {
            wait_for_done(c.line, c.limit, result, link);
        }
        EXPECT_EQ(result, c.result) << c.behaviour;
        EXPECT_EQ(clock.waits, c.waits) << c.behaviour;
    }
    forget_owed_reports();

    // A report that came in before the wait began is taken in its first pass.
    reset_node_link_state();
    FrameClock clock;
    ASSERT_TRUE(store_in_inbox("c1 srv done dismount \n"));
    std::string result = "stale";
    wait_for_done("script c1 dismount e", 60, result, link);
    EXPECT_EQ(result, "");
    EXPECT_EQ(clock.waits, 1);
}

}  // namespace
}  // namespace zov
