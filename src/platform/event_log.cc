#include "platform/event_log.h"

#include <syslog.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/host.h"
#include "platform/settings.h"
#include "platform/sim_host.h"

namespace zov::platform {

namespace {

std::string joined(const std::vector<std::string>& strings) {
    std::string text;
    for (const std::string& s : strings) text += (text.empty() ? "" : " | ") + s;
    return text;
}

// Serves records from a list held oldest first.
class ListReader : public SystemLogReader {
public:
    explicit ListReader(std::vector<EventRecord> records) : records_(std::move(records)) {}
    int read_previous(EventRecord& record) override {
        if (records_.empty()) return end_of_log;
        record = records_.back();
        records_.pop_back();
        return 0;
    }

private:
    std::vector<EventRecord> records_;
};

// The kernel's boot time ("btime" in /proc/stat), 0 when unknown.
std::int64_t kernel_boot_time() {
    std::ifstream stat("/proc/stat");
    std::string key;
    std::int64_t value = 0;
    while (stat >> key) {
        if (key == "btime" && stat >> value) return value;
        stat.ignore(1 << 20, '\n');
    }
    return 0;
}

class LinuxEventLog : public EventLog {
public:
    void report(EventType type, const std::string& source,
                const std::vector<std::string>& strings) override {
        static std::string ident;  // openlog keeps the pointer
        ident = source;
        openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
        syslog(type == EventType::error ? LOG_ERR : LOG_INFO, "%s", joined(strings).c_str());
        closelog();
    }

    std::unique_ptr<SystemLogReader> open_system_log() override {
        std::vector<EventRecord> records;
        if (std::int64_t boot = kernel_boot_time(); boot > 0) {
            records.push_back({event_log_started, boot});
        }
        return std::make_unique<ListReader>(std::move(records));
    }
};

class SimulatedEventLog : public EventLog {
public:
    explicit SimulatedEventLog(std::string san) : san_(std::move(san)) {}

    void report(EventType type, const std::string& source,
                const std::vector<std::string>& strings) override {
        std::ofstream file(dir() + "application.log", std::ios::app);
        file << (type == EventType::error ? "error " : "info ") << source << ": "
             << joined(strings) << "\n";
    }

    std::unique_ptr<SystemLogReader> open_system_log() override {
        std::ifstream file(dir() + "system.log");
        if (!file) return nullptr;
        std::vector<EventRecord> records;
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string id;
            EventRecord record;
            if (fields >> id >> record.time_written) {
                record.event_id = static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 0));
                records.push_back(record);
            }
        }
        return std::make_unique<ListReader>(std::move(records));
    }

private:
    std::string dir() { return sim_host_dir(san_, host().host_name()); }
    std::string san_;
};

EventLog* installed = nullptr;

}  // namespace

EventLog& event_log() {
    static LinuxEventLog linux_log;
    static SimulatedEventLog simulated(san_dir());
    if (installed != nullptr) return *installed;
    if (!san_dir().empty()) return simulated;
    return linux_log;
}

void set_event_log(EventLog* replacement) { installed = replacement; }

}  // namespace zov::platform
