#include "quiex/freeze_hold.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/directory_watch.h"
#include "quiex/tool_log.h"
#include "text/text_utils.h"

namespace zov::quiex {

namespace {

constexpr int most_hold_limit_seconds = 86400;

// The value of zov.ini's freeze_limit line in `value`; false when there is none.
bool freeze_limit_line(std::string& value) {
    std::FILE* file = std::fopen((tool_dir + "zov.ini").c_str(), "r");
    if (file == nullptr) return false;
    char text[1024];
    bool found = false;
    while (std::fgets(text, sizeof text, file) != nullptr) {
        std::string line = text;
        to_lower(line);
        int cursor = 0;
        std::string key;
        next_word(1, line, cursor, key);
        if (key != "freeze_limit") continue;
        next_word(1, line, cursor, value);
        found = true;  // the last line counts, as in the service
    }
    std::fclose(file);
    return found;
}

// The service that started quiex, when it named itself: once it has gone,
// nobody will resume the freeze.
class ServiceWatch {
public:
    ServiceWatch() {
        const char* text = std::getenv("ZOV_SERVICE_PID");
        pid_ = text != nullptr ? std::atoi(text) : 0;
        if (pid_ > 0) start_ = process_start(pid_);
    }

    // "" while the service runs (or none was named), else the reason.
    std::string gone() const {
        if (pid_ <= 0 || (start_ != 0 && process_start(pid_) == start_)) return "";
        return "the service (pid " + std::to_string(pid_) + ") ended at " + clock_time(wall_clock_ms()) +
               ", so nobody would resume";
    }

private:
    pid_t pid_ = 0;
    unsigned long long start_ = 0;
};

// Waits one second of system time, or less when `name` appears meanwhile.
// quiex's own log lines change the directory too, so a wake that finds no
// `name` waits out the rest of the second.
void wait_second_for(platform::DirectoryWatch& watch, const std::string& name) {
    const std::chrono::milliseconds second(1000);
    std::chrono::milliseconds waited(0);
    while (waited < second && !file_present(name)) waited += watch.wait(second - waited);
}

}  // namespace

int hold_limit_seconds() {
    std::string value;
    if (!freeze_limit_line(value)) return default_hold_limit_seconds;
    int seconds = 0;
    if (std::sscanf(value.c_str(), "%d", &seconds) != 1) {
        tool_log("zov.ini freeze_limit \"" + value + "\" is not a number of seconds: " +
                 std::to_string(default_hold_limit_seconds) + " s are used.");
        return default_hold_limit_seconds;
    }
    const int kept = std::min(most_hold_limit_seconds, std::max(1, seconds));
    if (kept != seconds) tool_log("zov.ini freeze_limit " + value + " is out of range: " + std::to_string(kept) + " s are used.");
    return kept;
}

std::string clock_time(long long ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void forget_old_freeze() {
    const auto record = read_freeze_record(tool_dir);
    if (record && record->state == FreezeRecord::State::frozen && holder_running(*record) &&
        record->holder != ::getpid()) {
        tool_log("The freeze of " + record->what + " by quiex (pid " + std::to_string(record->holder) +
                 ") is still held: its record stays.");
        return;
    }
    remove_freeze_record(tool_dir);
}

FreezeHold::FreezeHold() : limit_seconds_(hold_limit_seconds()) {}

void FreezeHold::made(const std::string& what) {
    record_ = own_freeze_record(what);
    if (!write_freeze_record(tool_dir, record_)) tool_log("cannot write " + std::string(freeze_record_file));
    tool_log("The freeze of " + record_.what + " is made at " + clock_time(record_.made_ms) + ".");
    delete_file("quiex.run");  // the service goes on with the split now
}

bool FreezeHold::wait_for_resume(const std::function<std::string()>& lost) {
    platform::DirectoryWatch watch(tool_dir);  // before the first look, so that no arrival is missed
    const ServiceWatch service;
    const std::string limit = std::to_string(limit_seconds_);
    for (int count = 1; count <= limit_seconds_; ++count) {
        if (file_present("quiex.thw")) {
            std::printf("\n");
            tool_log("\nquiex.thw seen - deleting it");
            delete_file("quiex.thw");
            return true;
        }
        std::string reason = service.gone();
        if (reason.empty()) reason = lost();
        if (!reason.empty()) {
            std::printf("\n");
            tool_log("The freeze of " + record_.what + " ends before the resume: " + reason);
            loss_ = reason;
            return false;
        }
        std::printf("waiting for quiex.thw...%d/%s\r", count, limit.c_str());
        std::fflush(stdout);
        wait_second_for(watch, "quiex.thw");
    }
    std::printf("\n");
    tool_log("quiex.thw not seen in " + limit + " s: thawing.");
    loss_ = "no resume came within freeze_limit (" + limit + " s), thawed at " + clock_time(wall_clock_ms());
    return false;
}

bool FreezeHold::end(const std::string& thaw_failure) {
    const std::string reason = loss_.empty() ? thaw_failure : loss_;
    if (!reason.empty()) {
        record_loss(reason);
        return false;
    }
    record_.state = FreezeRecord::State::held;
    record_.ended_ms = wall_clock_ms();
    if (!write_freeze_record(tool_dir, record_)) tool_log("cannot write " + std::string(freeze_record_file));
    tool_log("The freeze of " + record_.what + " held from " + clock_time(record_.made_ms) + " to the resume at " +
             clock_time(record_.ended_ms) + ".");
    return true;
}

void FreezeHold::lose(const std::string& reason) {
    if (loss_.empty()) loss_ = reason;
    record_loss(loss_);
}

void FreezeHold::record_loss(const std::string& reason) {
    mark_lost(record_, reason);
    if (!write_freeze_record(tool_dir, record_)) tool_log("cannot write " + std::string(freeze_record_file));
    tool_log("The freeze of " + record_.what + " did not hold: " + reason);
}

}  // namespace zov::quiex
