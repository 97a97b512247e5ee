// Cutting what a node-link connection receives into frames. The server reads
// a client's stream as lines of at most 65536 bytes; a client gets the
// server's frames one send at a time, but sends that ran together on the way
// arrive in one receive and are taken apart here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace zov {

// The server's receive buffer for one client: bytes in, complete lines out.
class FrameLineBuffer {
public:
    // The longest frame a client sends is the storage host's plan of a full
    // array ("cloneable ok": 128 unit records of some 100 to 400 bytes);
    // a buffer of 9999 bytes cut it, and the server never got the plan.
    static constexpr std::size_t capacity = 65536;

    // Where the next receive may write, and how much room there is (0 only
    // while a full buffer's line has not been taken).
    char* free_space() { return data_.data() + fill_; }
    std::size_t free_size() const { return capacity - fill_; }
    // Counts `n` bytes (at most free_size()) written into free_space().
    void commit(std::size_t n);
    // Copies as much of `bytes` as fits; the number of bytes taken.
    std::size_t append(const std::string& bytes);

    // Takes the oldest complete line: up to its line feed, without the line
    // feed and a carriage return just before it. When the buffer is full and
    // holds no line feed, its whole content is the line: a frame longer than
    // capacity - 1 bytes is cut there, and what follows makes the next line. False
    // (and `line` untouched) when no line is complete.
    bool take_line(std::string& line);

    std::size_t size() const { return fill_; }

private:
    std::array<char, capacity> data_ = {};
    std::size_t fill_ = 0;
};

// Whether `piece` is a frame that validate() accepts: the code of its body,
// one blank, the body. No logging, no wait.
bool is_valid_frame(const std::string& piece);

// The frames of one receive on a client, in order, each as sent: the whole
// chunk when it is one frame; otherwise bodies ending in their line feed
// and the server's own "ping" and "shutdown" frames, which carry none, as
// long as every byte of the chunk belongs to one valid frame. Empty when the
// chunk cannot be taken apart that way.
std::vector<std::string> split_client_chunk(const std::string& chunk);

}  // namespace zov
