#include "platform/signals.h"

#include <csignal>
#include <mutex>
#include <thread>

namespace zov::platform {

namespace {

std::mutex handler_mutex;
std::function<void(StopSignal)> current_handler;

void wait_for_signals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        std::function<void(StopSignal)> handler;
        {
            std::lock_guard<std::mutex> lock(handler_mutex);
            handler = current_handler;
        }
        if (handler) handler(signal == SIGINT ? StopSignal::interrupt : StopSignal::terminate);
    }
}

}  // namespace

void watch_stop_signals(std::function<void(StopSignal)> handler) {
    {
        std::lock_guard<std::mutex> lock(handler_mutex);
        current_handler = std::move(handler);
    }
    static std::once_flag started;
    std::call_once(started, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(wait_for_signals, set).detach();
    });
}

}  // namespace zov::platform
