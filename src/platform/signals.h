// Stop signals, delivered on a thread of their own: SIGINT (Ctrl+C) and
// SIGTERM (the service manager's stop, or kill) become calls of a handler that
// may block, unlike a signal handler. The first call blocks both signals in
// the calling thread, so it must come before any other thread is started.
#pragma once

#include <functional>

namespace zov::platform {

enum class StopSignal { interrupt, terminate };

// Routes every later SIGINT and SIGTERM to `handler`, called one at a time on
// the signal thread. A later call replaces the handler.
void watch_stop_signals(std::function<void(StopSignal)> handler);

}  // namespace zov::platform
