// Text operations shared by every program: case folding, global replacement,
// the word cursor that walks a line, word searches, blank normalisation,
// form-data decoding and the whole-second sleep.
//
// Callers rely on the exact quirks documented here: a word ends at a blank or
// a line feed, only blanks are skipped before a word, and a line feed stops
// a walk. Value arguments are copies; the caller's text is never changed.
#pragma once

#include <cstddef>
#include <string>

namespace zov {

// ASCII A-Z / a-z only; every other byte stays as it is.
void to_lower(std::string& text);
void to_upper(std::string& text);

// Replaces `count` bytes at each occurrence of `find`, searching again from
// the start after every replacement (so a replacement that forms a new
// occurrence with its neighbours is replaced too). Does nothing when
// `replacement` contains `find`, which covers an empty `find`.
void replace_all(std::string& text, const std::string& find, const std::string& replacement,
                 std::size_t count);

// Reads the `n`-th next word from `cursor` (n = 2 skips one word). After a
// word, `cursor` stands on the separator behind it; at the end, and at the
// first line feed after a word, `cursor` becomes -1 and `word` "". Once -1 it
// stays -1.
void next_word(int n, const std::string& line, int& cursor, std::string& word);

// Everything from the first non-blank at or after `cursor` to the end of the
// line, trailing blanks and line ends included; `cursor` then holds the
// line's length. "" when only blanks remain or `cursor` is -1.
void rest_of_line(const std::string& line, int& cursor, std::string& rest);

// True when `wanted` occurs in `text` and `unwanted` does not (an empty
// `unwanted` occurs everywhere, giving false).
bool contains_but_not(const std::string& text, const std::string& wanted,
                      const std::string& unwanted);

// The two texts joined, the byte-wise smaller one first: a key for an
// unordered pair of names.
std::string ordered_concat(const std::string& a, const std::string& b);

// The `n`-th word of `text` (1 = the first), as next_word reads it from the
// start of `text` + " "; "" when there are fewer words.
std::string nth_word(const std::string& text, int n);

// The word in front of / behind the first word equal to `key`, line feeds
// counting as blanks; "" when there is none.
std::string word_before(std::string text, const std::string& key);
std::string word_after(std::string text, const std::string& key);

// Words that next_word yields from cursor 0 (stops at a line feed).
int count_words(const std::string& text);

// Lower-case hexadecimal digits of `count` bytes, and back: the bytes of a
// text of lower-case digit pairs (false for an odd length or another
// character, `bytes` then unspecified).
std::string hex_text(const unsigned char* bytes, std::size_t count);
bool bytes_of_hex(const std::string& text, std::string& bytes);

// Form-data decoding: "+" to blank, then "%XX" (upper-case hex only) for the
// printable punctuation characters in ascending code order, each a global
// replacement, so "%2B" stays a "+" and "%2526" becomes "&".
void url_decode(std::string& text);

// Percent-encoding ("%XX") of every byte but letters, digits and "-_.":
// a path segment or a query value of a URL.
std::string url_encode(const std::string& text);
// Form data that url_decode gives back: as url_encode, but a blank as "+"
// (url_decode leaves "%20" as it is).
std::string form_encode(const std::string& text);

// Removes blanks (0x20 only) from the end.
void trim_trailing_blanks(std::string& text);

// Rebuilds the text from its words, each followed by one blank.
void normalize_blanks(std::string& text);

// Each word of `text` (and the final empty word) that is not a whole word of
// `list`, as " word  "; "" when every word is listed and `list` is empty or
// ends with a blank.
std::string words_not_in(const std::string& text, const std::string& list);

// True when some word equal to `w1` (any word when `w1` is "dontcare") is
// followed by `w2`, `w3`, `w4`; a pattern word "dontcare" matches anything,
// the empty word at the end included.
bool matches_words(const std::string& text, const std::string& w1, const std::string& w2,
                   const std::string& w3, const std::string& w4);

// Suspends the calling thread for n seconds, scaled by the platform clock
// (ZOV_TIME_SCALE in tests).
void sleep_seconds(int n);

}  // namespace zov
