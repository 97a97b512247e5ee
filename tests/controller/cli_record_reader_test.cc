#include "controller/cli_record_reader.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

struct ReadCase {
    const char* name;
    std::string text;
    int cursor;
    int n;
    StopWords stop_words;
    char mode;
    std::string record;
    int cursor_after;
};

void expect_reads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        int cursor = c.cursor;
        EXPECT_EQ(read_record(c.text, cursor, c.n, c.stop_words, c.mode), c.record) << c.name;
        EXPECT_EQ(cursor, c.cursor_after) << c.name;
    }
}

TEST(ReadRecord, LinesWithoutStopWords) {
    const std::string text = "head\r\nsecond line\r\n\r\n,\ttail without end";
    const int tail = static_cast<int>(text.find("tail"));
    expect_reads({
        {"one line, cursor left on its carriage return", text, 0, 1, {}, ' ', "head", 4},
        {"separators before the line are skipped", text, 4, 1, {}, ' ', "second line", 17},
        {"the line feed stays at the next line's start", text, 0, 2, {}, ' ', "head\nsecond line", 17},
        {"empty lines add nothing but the line feed", text, 4, 2, {}, ' ', "second line\n", 19},
        {"a last line without carriage return is not taken", text, 19, 1, {}, ' ', "", tail},
        {"n lines stop at the untaken text", "a\r\nb\r\nc", 0, 3, {}, ' ', "a\nb", 5},
        {"only separators left", "a\r\n,\t\f\r\n", 1, 1, {}, ' ', "", -1},
        {"cursor at the end", "a\r\n", 3, 1, {}, ' ', "", -1},
        {"cursor nowhere", "a\r\n", -1, 1, {}, ' ', "", -1},
    });
}

TEST(ReadRecord, PartsBoundedByStopWords) {
    // Two device entries: a row holding a stop word and the lines under it.
    const std::string listing =
        "hdr\r\nDISK1  disk  row\r\n   detail 1\r\n   detail 2\r\nDISK2  disk  row\r\n   detail 3\r\n";
    const int after_hdr = 3;
    const int after_detail_2 = static_cast<int>(listing.find("\r\nDISK2"));
    const int size = static_cast<int>(listing.size());
    const StopWords disk = {"tape", "disk"};
    expect_reads({
        {"a stop line ends the record and is left for the next one", listing, 0, 1, disk, '-', "hdr", after_hdr},
        {"a stop line opening the record is taken alone, cursor kept", listing, after_hdr, 1, disk, '-',
         "DISK1  disk  row", after_hdr},
        {"two parts: the row, then the lines under it, joined", listing, after_hdr, 2, disk, '-',
         "DISK1  disk  row   detail 1   detail 2", after_detail_2},
        {"the last entry ends at the end of the text", listing, after_detail_2, 2, disk, '-',
         "DISK2  disk  row   detail 3", size},
        {"no carriage return at all", "DISK1 disk", 0, 1, disk, '-', "", -1},
        {"nothing but separators", "\r\n,\r\n", 0, 1, disk, '-', "", -1},
    });

    const std::string units = "  D1  M1\r\n  x\r\n  Geometry 1\r\n  D2  M2\r\n  Geometry 2\r\ntail";
    const int first_end = static_cast<int>(units.find("\r\n  D2"));
    const int second_end = static_cast<int>(units.find("\r\ntail"));
    expect_reads({
        {"mode + takes the stop line and stays on its carriage return", units, 0, 1, {"Geometry"}, '+',
         "  D1  M1  x  Geometry 1", first_end},
        {"the next block follows", units, first_end, 1, {"Geometry"}, '+', "  D2  M2  Geometry 2", second_end},
        {"a block without its stop line ends at the text's end", units, second_end, 1, {"Geometry"}, '+', "",
         -1},
    });
}

TEST(ReadRecord, RowsAndShortRecords) {
    EXPECT_TRUE(is_table_row(std::string(33, 'x')));
    EXPECT_FALSE(is_table_row(std::string(32, 'x')));
    EXPECT_TRUE(is_short_non_blank("x"));
    EXPECT_TRUE(is_short_non_blank(std::string(32, 'x')));
    EXPECT_TRUE(is_short_non_blank("  "));
    EXPECT_FALSE(is_short_non_blank(""));
    EXPECT_FALSE(is_short_non_blank(" "));
}

}  // namespace
}  // namespace zov
