// Fuzzes the two ways received bytes become frames. The server's line
// buffer, fed in receives of arbitrary sizes, must give back every byte as
// lines of at most FrameLineBuffer::capacity bytes (less only the line ends it drops). A
// client's chunk, when taken apart, must be exactly its frames joined, each
// one valid; and sends of the server that ran together (the input's parts
// between 0x01 bytes, signed) must always come apart.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nodelink/frame.h"
#include "nodelink/frame_splitter.h"

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void check_split(const std::string& chunk, bool must_split) {
    std::string joined;
    const std::vector<std::string> frames = zov::split_client_chunk(chunk);
    for (const std::string& frame : frames) {
        if (!zov::is_valid_frame(frame)) std::abort();
        joined += frame;
    }
    if (!frames.empty() && joined != chunk) std::abort();
    if (must_split && frames.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the receive size, the rest is the stream.
    const std::size_t step = 1 + data[0] * 61u;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    zov::FrameLineBuffer buffer;
    std::string rebuilt;
    std::string line;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min({step, buffer.free_size(), stream.size() - at});
        std::memcpy(buffer.free_space(), stream.data() + at, n);
        buffer.commit(n);
        at += n;
        while (buffer.take_line(line)) {
            if (line.size() > zov::FrameLineBuffer::capacity) std::abort();
            rebuilt += line;
        }
        if (buffer.free_size() == 0) std::abort();  // a full buffer always yields a line
    }
    // Only line feeds, and carriage returns in front of them, are dropped.
    std::string expected;
    std::string pending;
    for (char c : stream) {
        if (c == '\n') {
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            expected += pending;
            pending.clear();
        } else {
            pending += c;
        }
        if (pending.size() == zov::FrameLineBuffer::capacity) {
            expected += pending;
            pending.clear();
        }
    }
    if (rebuilt != expected || buffer.size() != pending.size()) std::abort();

    check_split(stream.substr(0, 3200), false);

    // Frames as the server sends them: bodies without inner line feeds,
    // starting with a non-blank, ending in a line feed unless they are a
    // ping or a shutdown.
    std::string chunk;
    std::size_t from = 0;
    while (from <= stream.size() && chunk.size() < 3200) {
        std::size_t to = stream.find('\x01', from);
        if (to == std::string::npos) to = stream.size();
        std::string body = stream.substr(from, to - from);
        from = to + 1;
        for (char& c : body) {
            if (c == '\n') c = '.';
        }
        if (body.empty() || body[0] == ' ') body.insert(0, "s");
        if (!ends_with(body, " ping") && !ends_with(body, " shutdown")) body += "\n";
        zov::sign(body);
        chunk += body;
    }
    check_split(chunk, true);
    return 0;
}
