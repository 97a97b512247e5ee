// The program's entry and its service-control plumbing: the command line
// ("install", "remove", "user", "verbose", "--help", "--version" or none), status reports with their
// check-point counter, the stop request and the event-log reports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service_control.h"

namespace zov {

inline const std::string service_name = "ZOV";

// Runs the command line; returns the process's exit code.
int run_command_line(int argc, char** argv);

// "user NAME [--remove]": adds a console user with the password read from
// standard input, changes its password, or removes it, in program_dir's
// users file. Returns the exit code.
int manage_console_user(int argc, char** argv);

// Each prints what it did; a failure goes to standard error and returns
// false. remove_service also returns false when the service did not stop.
bool install_service();
bool remove_service();

// The last system error's text and code ("text (0xN)"), "" when there is none.
std::string system_error_text();

// The service's own start, called by the dispatcher.
void service_main();

// The manager's controls (stop) and the console's Ctrl+C / SIGTERM in
// console mode. Both run on the signal thread, never on the main thread.
void service_control_handler(int control);
void console_control_handler();

// Logs, reports stop-pending, waits 3 s (so that a running step can see the
// service going down), then sets stop_requested. Any thread but the main one.
void request_stop();

// Reports `state` to the service manager; in console mode does nothing.
// Start-pending and stop-pending reports take the next check point. A failed
// report is itself reported as an error event. True when reported.
bool report_status(platform::ServiceState state, std::uint32_t exit_code, std::uint32_t wait_hint_ms);

// Event-log records under "ZOV"; nothing in console mode. An error record
// also makes the last system error code the service's exit code.
void report_error_event(const std::string& text);
void report_info_event(const std::string& text);

}  // namespace zov
