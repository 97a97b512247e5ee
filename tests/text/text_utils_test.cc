#include "text/text_utils.h"

#include <gtest/gtest.h>

#include <vector>

namespace zov {
namespace {

struct Step {
    std::string word;
    int cursor;
};

// Walks `line` with n = 1 from cursor 0 and returns every step until -1.
std::vector<Step> walk(const std::string& line, int start = 0) {
    std::vector<Step> steps;
    int cursor = start;
    std::string word = "stale";
    do {
        next_word(1, line, cursor, word);
        steps.push_back({word, cursor});
    } while (cursor != -1 && steps.size() < 20);
    return steps;
}

TEST(NextWord, WalksWordsAndStopsAsCallersExpect) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::pair<std::string, int>> expected;
    } cases[] = {
        {"two words then the end", "a b", {{"a", 1}, {"b", 3}, {"", -1}}},
        {"leading blanks are skipped", "  a", {{"a", 3}, {"", -1}}},
        {"a line feed ends the walk", "a b\nc", {{"a", 1}, {"b", 3}, {"", -1}}},
        {"carriage returns and tabs belong to words", "x\r\ty\r", {{"x\r\ty\r", 5}, {"", -1}}},
        {"a leading line feed yields nothing", "\na", {{"", -1}}},
        {"empty line", "", {{"", -1}}},
    };
    for (const Case& c : cases) {
        std::vector<Step> steps = walk(c.line);
        ASSERT_EQ(steps.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].word, c.expected[i].first) << c.name << " step " << i;
            EXPECT_EQ(steps[i].cursor, c.expected[i].second) << c.name << " step " << i;
        }
    }
}

TEST(NextWord, SkipsWithCountAndStaysAtTheEnd) {
    int cursor = 0;
    std::string word;
    next_word(2, "x y z", cursor, word);
    EXPECT_EQ(word, "y");
    EXPECT_EQ(cursor, 3);

    for (int start : {5, 6, 100}) {
        cursor = start;
        word = "stale";
        next_word(1, "x y z", cursor, word);
        EXPECT_EQ(word, "") << start;
        EXPECT_EQ(cursor, -1) << start;
    }
    next_word(1, "x y z", cursor, word);  // once -1, always -1
    EXPECT_EQ(cursor, -1);
    EXPECT_EQ(word, "");
}

TEST(RestOfLine, KeepsTrailingBytesAndMovesToTheEnd) {
    const std::string line = "set  unit 5 \r\n";
    int cursor = 3;
    std::string rest = "stale";
    rest_of_line(line, cursor, rest);
    EXPECT_EQ(rest, "unit 5 \r\n");
    EXPECT_EQ(cursor, 14);
    std::string word = "stale";
    next_word(1, line, cursor, word);
    EXPECT_EQ(word, "");
    EXPECT_EQ(cursor, -1);

    cursor = 1;
    rest_of_line("a   ", cursor, rest);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(cursor, -1);
}

TEST(ReplaceAll, SearchesAgainFromTheStart) {
    struct Case {
        std::string text, find, replacement, expected;
    } cases[] = {
        {"banana", "a", "aa", "banana"},   // replacement holds the pattern
        {"abc", "", "x", "abc"},           // empty pattern
        {"xaab", "ab", "b", "xb"},         // new occurrence formed and replaced
        {"a\nb\n", "\n", "", "ab"},
        {"!u!x!u!", "!u!", "_", "_x_"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        replace_all(text, c.find, c.replacement, c.find.size());
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.find;
    }
    std::string text = "aab";
    replace_all(text, "ab", "a", 1);  // a short count must not loop for ever
    EXPECT_EQ(text, "aa");
}

TEST(CaseFolding, ChangesAsciiLettersOnly) {
    std::string text = "Ab\xC4z-Z\x80";
    to_lower(text);
    EXPECT_EQ(text, "ab\xC4z-z\x80");
    to_upper(text);
    EXPECT_EQ(text, "AB\xC4Z-Z\x80");
}

TEST(WordSearches, FindNeighboursAcrossLines) {
    EXPECT_EQ(word_before("one two\nthree", "three"), "two");
    EXPECT_EQ(word_before("one two", "one"), "");
    EXPECT_EQ(word_before("one two", "four"), "");
    EXPECT_EQ(word_after("one\ntwo three", "one"), "two");
    EXPECT_EQ(word_after("one two", "two"), "");
    EXPECT_EQ(count_words("a b\nc d"), 2);
    EXPECT_EQ(count_words("   "), 0);
    EXPECT_TRUE(contains_but_not("show units", "units", "full"));
    EXPECT_FALSE(contains_but_not("show units full", "units", "full"));
    EXPECT_FALSE(contains_but_not("show units", "units", ""));
    EXPECT_EQ(ordered_concat("b", "a"), "ab");
    EXPECT_EQ(ordered_concat("a", "b"), "ab");
}

TEST(UrlDecode, AppliesTheReplacementsInOrder) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"a+b%2Bc%21", "a b+c!"},
        {"%2f%2F", "%2f/"},     // lower-case hex is not decoded
        {"%2526", "&"},          // decoded twice
        {"%41%30%20", "%41%30%20"},  // letters, digits and blanks stay
        {"%7E%5B%3A%40", "~[:@"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        url_decode(text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// What form_encode writes, url_decode gives back; url_encode leaves only
// letters, digits and "-_." of a path segment as they are.
TEST(UrlEncode, FormDataComesBackWholeAndPathSegmentsHoldNoSeparator) {
    for (const std::string value : {"D1 D2", "a&b=c+d", "*./?#[]!", "100% \"sure\"", "", "x%y"}) {
        std::string decoded = form_encode(value);
        url_decode(decoded);
        EXPECT_EQ(decoded, value) << form_encode(value);
    }
    EXPECT_EQ(form_encode("a b*"), "a+b%2A");
    EXPECT_EQ(url_encode("a b/\xc3\xa9-_.~"), "a%20b%2F%C3%A9-_.%7E");
}

TEST(Blanks, TrimAndNormalize) {
    std::string text = "ab \n ";
    trim_trailing_blanks(text);
    EXPECT_EQ(text, "ab \n");
    text = "  a   b ";
    normalize_blanks(text);
    EXPECT_EQ(text, "a b ");
    text = "   ";
    normalize_blanks(text);
    EXPECT_EQ(text, "");
    text = "a b\nc";
    normalize_blanks(text);
    EXPECT_EQ(text, "a b ");
}

TEST(WordsNotIn, ListsMissingWordsWithTheirBlanks) {
    EXPECT_EQ(words_not_in("a b c", "b "), " a   c  ");
    EXPECT_EQ(words_not_in("b", "b "), "");
    EXPECT_EQ(words_not_in("", ""), "");
    // A list without a trailing blank does not hold the final empty word.
    EXPECT_EQ(words_not_in("b", "b"), "   ");
}

TEST(MatchesWords, HonoursDontcare) {
    const std::string line = "add unit d1 clone x";
    EXPECT_TRUE(matches_words(line, "unit", "dontcare", "clone", "dontcare"));
    EXPECT_FALSE(matches_words(line, "disk", "dontcare", "clone", "dontcare"));
    EXPECT_TRUE(matches_words(line, "dontcare", "d1", "clone", "x"));
    EXPECT_TRUE(matches_words(line, "clone", "x", "dontcare", "dontcare"));  // past the end
    EXPECT_FALSE(matches_words(line, "clone", "x", "y", "dontcare"));
    EXPECT_TRUE(matches_words("a b a c", "a", "c", "dontcare", "dontcare"));  // second a
}

}  // namespace
}  // namespace zov
