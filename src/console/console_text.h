// Small text helpers that the console's files share: the blank-separated
// words of a text, one of them by its number, a substring test, a form
// value's full decoding.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zov {

// The words of `text` as next_word yields them.
std::vector<std::string> words_of(const std::string& text);

// Word `n` (from 1) of `text`, "" when it has fewer.
std::string word_of(const std::string& text, std::size_t n);

bool contains(const std::string& text, const std::string& part);

// A form value fully decoded: "+" to a blank and every "%XX" to its byte.
std::string form_decoded(const std::string& text);

}  // namespace zov
