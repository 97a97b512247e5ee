// Node-link frames: integrity code, one blank, body (sender, destination,
// text). The code lets a receiver drop a line that was cut, joined with
// another or changed on the way.
//
// Integrity code of a body: the sum of the byte values of its characters in
// the range '!' (0x21) to '~' (0x7E) -- letters, digits and punctuation, no
// blanks or control characters, so a final line feed does not count --
// multiplied by frame_multiplier with 32-bit wrap-around, written as a signed
// decimal number, of which the last six characters are the code.
#pragma once

#include <cstdint>
#include <string>

namespace zov {

constexpr unsigned char frame_code_low = 0x21;
constexpr unsigned char frame_code_high = 0x7E;
constexpr std::uint32_t frame_multiplier = 0x9E3779B1u;

// The integrity code of `body` (at most six characters).
std::string frame_code(const std::string& body);

// text := code(text) + " " + text.
void sign(std::string& text);

// Takes the first word of `line` as the code and the rest of the line from
// the next non-blank on as the body (trailing characters kept). When the line
// is exactly the signed body, `line` becomes the body. Otherwise logs
// "*** validation failure: " + line, empties `line` and waits 30 s
// (sleep_seconds) before returning, holding the receiving thread back.
void validate(std::string& line);

}  // namespace zov
