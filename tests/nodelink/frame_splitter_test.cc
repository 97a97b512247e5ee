#include "nodelink/frame_splitter.h"

#include <gtest/gtest.h>

#include "nodelink/frame.h"

namespace zov {
namespace {

std::string signed_frame(std::string body) {
    sign(body);
    return body;
}

std::vector<std::string> lines_of(FrameLineBuffer& buffer) {
    std::vector<std::string> lines;
    std::string line;
    while (buffer.take_line(line)) lines.push_back(line);
    return lines;
}

TEST(FrameLineBuffer, GivesCompleteLinesInOrderAndKeepsTheRest) {
    FrameLineBuffer buffer;
    buffer.append("one\ntwo\r\nthr");
    EXPECT_EQ(lines_of(buffer), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(buffer.size(), 3u);
    buffer.append("ee\n\r\nfour\r");
    EXPECT_EQ(lines_of(buffer), (std::vector<std::string>{"three", ""}));
    buffer.append("\n");
    EXPECT_EQ(lines_of(buffer), (std::vector<std::string>{"four"}));
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(FrameLineBuffer, CutsALineThatFillsTheWholeBuffer) {
    FrameLineBuffer buffer;
    constexpr std::size_t cut = FrameLineBuffer::capacity;
    const std::string frame(cut + 51, 'x');
    std::size_t at = buffer.append(frame + "\n");
    EXPECT_EQ(at, FrameLineBuffer::capacity);
    EXPECT_EQ(buffer.free_size(), 0u);
    std::vector<std::string> lines = lines_of(buffer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], frame.substr(0, cut));
    buffer.append((frame + "\n").substr(at));
    EXPECT_EQ(lines_of(buffer), (std::vector<std::string>{frame.substr(cut)}));

    // A line that only reaches the end of the buffer because earlier lines
    // are still in it is not cut: it waits for its line feed.
    FrameLineBuffer busy;
    busy.append("short\n" + std::string(cut - 6, 'y'));
    EXPECT_EQ(busy.free_size(), 0u);
    EXPECT_EQ(lines_of(busy), (std::vector<std::string>{"short"}));
    busy.append("yy\n");
    EXPECT_EQ(lines_of(busy), (std::vector<std::string>{std::string(cut - 4, 'y')}));
}

TEST(SplitClientChunk, SeparatesSendsThatRanTogether) {
    const std::string ping = signed_frame("srv c1 ping");
    const std::string body = signed_frame("srv c1 mount D101 E\n");
    const std::string other = signed_frame("srv c1 clientstart V1.1a(60) sub\n");
    const std::string farewell = signed_frame("srv c1 shutdown");
    const std::string empty_name_ping = signed_frame("srv  ping");
    struct Case {
        const char* name;
        std::vector<std::string> frames;
    } cases[] = {
        {"one body", {body}},
        {"one ping", {ping}},
        {"body then ping", {body, ping}},
        {"ping then body", {ping, body}},
        {"ping to nobody yet, then body", {empty_name_ping, other}},
        {"two bodies and a ping between", {body, ping, other}},
        {"ping then shutdown", {ping, farewell}},
        {"body whose text says ping", {signed_frame("srv c1 echo ping pong\n"), ping}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string chunk;
        for (const std::string& f : c.frames) chunk += f;
        EXPECT_EQ(split_client_chunk(chunk), c.frames);
    }
}

TEST(SplitClientChunk, GivesNothingWhenAnyPartIsNotAFrame) {
    const std::string body = signed_frame("srv c1 mount D101 E\n");
    for (const std::string& chunk : {std::string(""), body.substr(0, body.size() - 3), body + "garbage\n",
                                    "junk " + body, body + body.substr(0, 10), std::string("srv c1 ping")}) {
        SCOPED_TRACE(chunk);
        EXPECT_TRUE(split_client_chunk(chunk).empty());
    }
}

}  // namespace
}  // namespace zov
