// The first look at a request that a stranger sends: whether its head (the
// request line and headers up to the blank line) and its body have arrived
// whole, and whether the server takes such a request at all. The console's
// forms need a few kilobytes; anything larger, compressed or without a
// stated length is answered with a refusal before a byte of it is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zov::platform {

struct HeadLimits {
    std::size_t max_head_bytes = 16384;  // request line, headers and the blank line
    std::size_t max_header_lines = 100;
    std::size_t max_body_bytes = 32768;
};

struct RequestHead {
    enum State { incomplete, complete, refused };
    State state = incomplete;
    int status = 0;            // refused: the HTTP status to answer with
    std::string reason;        // refused: why, for the log
    std::size_t head_bytes = 0;  // complete (or refused after a whole head): the head's length
    std::size_t body_bytes = 0;  // the body the head announces (Content-Length)
    bool expects_continue = false;  // "Expect: 100-continue"
};

// Judges the bytes `received` so far from the start of a request. A head
// whose end is not within max_head_bytes, or with more header lines than
// allowed, is refused (431); so is a body that is announced too large (413),
// a POST without Content-Length or with Transfer-Encoding (411), a
// compressed body (415), a body on another method or an unreadable length
// (400). "complete" once the head and its whole body are in `received`.
RequestHead judge_request_head(std::string_view received, const HeadLimits& limits);

}  // namespace zov::platform
