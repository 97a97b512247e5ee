// Bounds the wait for an agent reply: while a reply is awaited, a thread of
// its own runs `expire` (which closes the session's socket, so the blocked
// receive returns) once a stop is requested or the reply time limit passes.
// Without it an agent that accepts and never answers would hold the main
// thread, and with it the service's stop, for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zov {

class ReplyWatch {
public:
    explicit ReplyWatch(std::function<void()> expire);
    ~ReplyWatch();  // ends the thread
    ReplyWatch(const ReplyWatch&) = delete;
    ReplyWatch& operator=(const ReplyWatch&) = delete;

    // A reply is awaited from now for at most `limit_seconds` (on the
    // process's clock, so scaled by ZOV_TIME_SCALE). The thread that waits
    // for the reply calls it.
    void begin(int limit_seconds);
    // The reply came or the receive gave up; true when the watch expired
    // (stop or time limit) meanwhile.
    bool end();

private:
    void watch();

    std::function<void()> expire_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool watching_ = false;
    bool expired_ = false;
    bool quitting_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;  // started by the first begin()
};

}  // namespace zov
