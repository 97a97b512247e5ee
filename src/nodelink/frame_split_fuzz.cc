// Fuzzes the two ways received bytes become frames. The server's line
// buffer, fed in receives of arbitrary sizes, must give back every byte as
// lines of at most 9999 bytes (less only the line ends it drops); a
// client's chunk, when taken apart, must be exactly its frames joined, each
// one valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nodelink/frame_splitter.h"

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

    const std::string chunk = stream.substr(0, 3200);
    std::string joined;
    for (const std::string& frame : zov::split_client_chunk(chunk)) {
        if (!zov::is_valid_frame(frame)) std::abort();
        joined += frame;
    }
    if (!joined.empty() && joined != chunk) std::abort();
    return 0;
}
