// What the console hands the executor at start-up: the executor runs below
// the console and never includes it, yet its commands must rebuild the
// console's views when the storage picture changes.
#pragma once

#include <functional>
#include <string>

namespace zov {

// Set once at start-up (main thread) before any command runs; empty on a
// node without a console.
extern std::function<void(const std::string& mode)> console_refresh_storage;

// Calls console_refresh_storage when one was handed over.
void refresh_console_storage(const std::string& mode);

}  // namespace zov
