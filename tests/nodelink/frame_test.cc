#include "nodelink/frame.h"

#include <gtest/gtest.h>

#include "core/run_state.h"
#include "support/recording_clock.h"
#include "support/test_support.h"

namespace zov {
namespace {

TEST(FrameCode, IgnoresBlanksAndControlCharactersAndStaysShort) {
    const std::string body = "srv1 cli1 mount D101 E";
    EXPECT_EQ(frame_code(body + "\n"), frame_code(body));
    EXPECT_EQ(frame_code("srv1cli1mountD101E"), frame_code(body));
    EXPECT_EQ(frame_code(""), "0");
    // Every code fits the six characters a receiver reads, sign included.
    for (const std::string& text : std::vector<std::string>{"a", "zz", "srv1 cli1 ping", std::string(9000, '~')}) {
        const std::string code = frame_code(text);
        EXPECT_LE(code.size(), 6u) << text.substr(0, 20);
        EXPECT_EQ(code.find_first_not_of("-0123456789"), std::string::npos) << code;
    }
    // The multiplier spreads neighbouring sums: one letter changed changes the code.
    EXPECT_NE(frame_code("srv1 cli1 mount D101 E"), frame_code("srv1 cli1 mount D101 F"));
}

class FrameValidation : public ::testing::Test {
protected:
    void SetUp() override { log_path = dir / "zov1.log"; }
    void TearDown() override { log_path.clear(); }
    test::TempDir dir;
    test::RecordingClock clock;
};

TEST_F(FrameValidation, SignedBodiesComeBackUnchanged) {
    for (const std::string body : {"srv1 cli1 clientstart sub7", "cli1 srv1 done 0 \n",
                                   "srv1  ping", "a b  c\ttabs and trailing   "}) {
        std::string line = body;
        sign(line);
        EXPECT_EQ(line, frame_code(body) + " " + body);
        validate(line);
        EXPECT_EQ(line, body);
    }
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(test::read_file(log_path), "");
}

TEST_F(FrameValidation, DamagedFramesAreDroppedLoggedAndHoldTheReader) {
    std::string good = "srv1 cli1 mount D101 E";
    sign(good);
    const std::string code = good.substr(0, good.find(' '));
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"one letter of the body changed", code + " srv1 cli1 mount D101 F"},
        {"two blanks after the code", code + "  srv1 cli1 mount D101 E"},
        {"code missing", "srv1 cli1 mount D101 E"},
        {"two frames joined", good + good},
        {"code alone", code},
        {"empty line", ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        validate(line);
        EXPECT_EQ(line, "") << c.name;
    }
    EXPECT_EQ(clock.waits(), std::vector<int>(std::size(cases), 30));
    const std::string log = test::read_file(log_path);
    EXPECT_NE(log.find(" *** validation failure: " + code + " srv1 cli1 mount D101 F\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace zov
