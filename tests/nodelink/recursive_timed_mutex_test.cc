#include "nodelink/recursive_timed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace zov {
namespace {

using namespace std::chrono_literals;

TEST(RecursiveTimedMutex, TheHolderTakesItAgainOthersWaitOrGiveUp) {
    RecursiveTimedMutex mutex;
    std::unique_lock<RecursiveTimedMutex> outer(mutex);
    {
        std::unique_lock<RecursiveTimedMutex> again(mutex, 10ms);  // the same thread: at once
        EXPECT_TRUE(again.owns_lock());
    }
    auto other = [&](std::chrono::milliseconds wait) {
        return std::async(std::launch::async, [&mutex, wait] {
            std::unique_lock<RecursiveTimedMutex> lock(mutex, wait);
            return lock.owns_lock();
        });
    };
    EXPECT_FALSE(other(20ms).get()) << "still held once by this thread";
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
    auto waiting = other(10s);
    std::this_thread::sleep_for(20ms);
    outer.unlock();
    EXPECT_TRUE(waiting.get()) << "handed over when released";
}

TEST(RecursiveTimedMutex, GuardsWhatItLocksAcrossThreads) {
    // Run under ThreadSanitizer, this also shows that the sanitizer sees the
    // locking: the counter is a plain int.
    RecursiveTimedMutex mutex;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (i % 2 == 0) {
                    std::lock_guard<RecursiveTimedMutex> lock(mutex);
                    counter += 1;
                } else {
                    std::unique_lock<RecursiveTimedMutex> lock(mutex, 1s);
                    if (lock.owns_lock()) counter += 1;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 8000);
}

}  // namespace
}  // namespace zov
