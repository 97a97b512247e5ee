// The event log: records the service writes under its source name, and the
// System log that tells when the host last booted. On Linux records go to
// syslog and the System log holds one boot record at the kernel's boot time;
// in simulation both are files of the simulated host (platform/sim_host.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zov::platform {

enum class EventType { error, information };

struct EventRecord {
    std::uint32_t event_id = 0;
    std::int64_t time_written = 0;  // seconds since 1970-01-01 UTC
};

// Reads a System log backwards, newest record first.
class SystemLogReader {
public:
    static constexpr int end_of_log = 38;  // the old platform's ERROR_HANDLE_EOF

    virtual ~SystemLogReader() = default;
    // Fills `record` with the next older record and returns 0, or returns
    // `end_of_log` when none is left, or another error code when reading fails.
    virtual int read_previous(EventRecord& record) = 0;
};

class EventLog {
public:
    virtual ~EventLog() = default;
    // Writes one record with `strings` under `source`. Any thread.
    virtual void report(EventType type, const std::string& source,
                        const std::vector<std::string>& strings) = 0;
    // The System log, or nullptr when it cannot be opened.
    virtual std::unique_ptr<SystemLogReader> open_system_log() = 0;
};

EventLog& event_log();
void set_event_log(EventLog* replacement);  // tests only; nullptr restores the default

// The boot record's event identifier (the event-log service's "started").
constexpr std::uint32_t event_log_started = 0x80001775;

}  // namespace zov::platform
