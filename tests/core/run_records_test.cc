#include "core/run_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/run_state.h"
#include "platform/event_log.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

class RunNumber : public ::testing::Test {
protected:
    void SetUp() override {
        program_dir = dir.path() + "/";
        log_path = dir / "test.log";
    }
    test::TempDir dir;
    test::RecordingClock clock;
};

TEST_F(RunNumber, AdvancesWrapsAndRestarts) {
    struct Case {
        const char* name;
        const char* seq;  // nullptr: no zov.seq
        std::string expected, stored;
    } cases[] = {
        {"first run", nullptr, "zov1", "1\n"},
        {"next number", "41\n", "zov42", "42\n"},
        {"9999 wraps to 1", "9999\n", "zov1", "1\n"},
        {"no number restarts at 1", "junk\n", "zov1", "1\n"},
        {"a negative number restarts at 1", "-5\n", "zov1", "1\n"},
        {"above 9999 restarts at 1", "10000\n", "zov1", "1\n"},
        {"the largest int restarts at 1", "2147483647\n", "zov1", "1\n"},
        {"so does a number past any int", "99999999999999999999999\n", "zov1", "1\n"},
        {"0 is followed by 1", "0\n", "zov1", "1\n"},
        {"9998 is followed by 9999", "9998\n", "zov9999", "9999\n"},
        // What a stop between writing a shorter number and cutting the file leaves.
        {"the rest of an older number is ignored", "7\n99\n", "zov8", "8\n"},
    };
    for (const Case& c : cases) {
        std::remove((program_dir + "zov.seq").c_str());
        if (c.seq != nullptr) test::write_file(program_dir + "zov.seq", c.seq);
        std::string result = "unchanged";
        next_run_number("zov", result);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(test::read_file(program_dir + "zov.seq"), c.stored) << c.name;
    }
    EXPECT_NE(test::read_file(log_path).find("cannot open zov.seq - creating"), std::string::npos);

    // A zov.seq the service creates is its owner's only.
    std::remove((program_dir + "zov.seq").c_str());
    std::string result;
    next_run_number("zov", result);
    struct stat made = {};
    ASSERT_EQ(stat((program_dir + "zov.seq").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
}

// A job's names are taken from one reading and stored in one write: until
// then zov.seq keeps what it held.
TEST_F(RunNumber, NumbersTakenTogetherAreStoredOnce) {
    test::write_file(program_dir + "zov.seq", "9998\n");
    RunNumbers numbers;
    EXPECT_EQ(numbers.take("m!s!"), "m!s!9999");
    EXPECT_EQ(numbers.take("j!s!"), "j!s!1");
    EXPECT_EQ(numbers.take("s!s!"), "s!s!2");
    EXPECT_EQ(test::read_file(program_dir + "zov.seq"), "9998\n");
    EXPECT_TRUE(numbers.store());
    EXPECT_EQ(test::read_file(program_dir + "zov.seq"), "2\n");
    std::string result;
    next_run_number("zov", result);
    EXPECT_EQ(result, "zov3");
}

TEST_F(RunNumber, UnwritableFileLeavesTheResult) {
    program_dir = dir.path() + "/missing/";
    std::string result;
    next_run_number("zov", result);
    EXPECT_EQ(result, "");
    EXPECT_NE(test::read_file(log_path).find("cannot write zov.seq"), std::string::npos);
}

// A System log made of records given oldest first.
class FakeEventLog : public platform::EventLog {
public:
    class Reader : public platform::SystemLogReader {
    public:
        explicit Reader(std::vector<platform::EventRecord> records) : records_(std::move(records)) {}
        int read_previous(platform::EventRecord& record) override {
            if (records_.empty()) return end_of_log;
            record = records_.back();
            records_.pop_back();
            return 0;
        }
        std::vector<platform::EventRecord> records_;
    };
    void report(platform::EventType, const std::string&, const std::vector<std::string>&) override {}
    std::unique_ptr<platform::SystemLogReader> open_system_log() override {
        if (!openable) return nullptr;
        return std::make_unique<Reader>(records);
    }
    bool openable = true;
    std::vector<platform::EventRecord> records;
};

TEST(LastReboot, TakesTheNewestBootRecord) {
    test::TempDir dir;
    log_path = dir / "test.log";
    FakeEventLog events;
    platform::set_event_log(&events);
    struct Case {
        const char* name;
        bool openable;
        std::vector<platform::EventRecord> records;
        std::int64_t expected;
        bool logs_failure;
    } cases[] = {
        {"cannot be opened", false, {}, 0, false},
        {"empty log", true, {}, 0, false},
        {"newest boot record wins", true, {{0x80001775, 100}, {7, 150}, {0x80001775, 200}, {9, 300}}, 200, false},
        {"a clean shutdown record counts", true, {{0x80001775, 100}, {0x80001776, 250}, {9, 300}}, 250, false},
        {"OS version record counts", true, {{0x80001779, 120}, {5, 130}}, 120, false},
        {"no boot record: the oldest record", true, {{4, 110}, {5, 130}}, 110, true},
        {"full 32-bit identifier compared", true, {{0x1775, 500}, {9, 600}}, 500, true},
    };
    for (const Case& c : cases) {
        std::remove(log_path.c_str());
        events.openable = c.openable;
        events.records = c.records;
        std::int64_t time = -1;
        std::string text = "stale";
        get_last_reboot(time, text);
        EXPECT_EQ(time, c.expected) << c.name;
        EXPECT_EQ(text.empty(), c.expected == 0) << c.name;
        bool logged = test::read_file(log_path).find("get_last_reboot fail: 38") != std::string::npos;
        EXPECT_EQ(logged, c.logs_failure) << c.name;
    }
    platform::set_event_log(nullptr);
}

TEST(LastReboot, TextIsTheLocalAsctimeForm) {
    FakeEventLog events;
    platform::set_event_log(&events);
    std::tm when = {};
    when.tm_year = 101;
    when.tm_mon = 11;
    when.tm_mday = 13;
    when.tm_hour = 2;
    when.tm_min = 20;
    when.tm_isdst = -1;
    events.records = {{platform::event_log_started, static_cast<std::int64_t>(std::mktime(&when))}};
    std::int64_t time = 0;
    std::string text;
    get_last_reboot(time, text);
    EXPECT_EQ(text, "Thu Dec 13 02:20:00 2001\n");
    platform::set_event_log(nullptr);
}

}  // namespace
}  // namespace zov
