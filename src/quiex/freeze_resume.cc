#include "quiex/freeze_resume.h"

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "quiex/freeze_hold.h"
#include "quiex/freeze_record.h"
#include "quiex/quiex_run.h"
#include "quiex/tool_log.h"

namespace zov::quiex {

namespace {

int not_held(const std::string& text) {
    tool_log("The freeze did not hold through the split: " + text);
    write_failure(text);
    return freeze_not_held_exit_code;
}

std::string holder_text(const FreezeRecord& record) { return "(pid " + std::to_string(record.holder) + ")"; }

// The fate is told once: the record says so for a later resume.
void told(FreezeRecord record) {
    record.reported = true;
    write_freeze_record(tool_dir, record);
}

// The record says "frozen" but its holder has gone without a word.
int holder_gone(FreezeRecord record) {
    mark_lost(record, std::string(holder_gone_reason) + " " + holder_text(record) + ", found gone at " +
                          clock_time(wall_clock_ms()));
    told(record);
    return not_held(record.what + ": " + record.reason);
}

// The holder did not answer within the bound: it is ended, and with it the freeze.
int holder_silent(const FreezeRecord& record) {
    std::string reason = "its holder " + holder_text(record) + " did not answer the resume within " +
                         std::to_string(resume_answer_limit_seconds) + " s and was ended at " +
                         clock_time(wall_clock_ms());
    if (!end_freeze_holder(tool_dir, record, reason, holder_end_limit_ms)) reason += " (it has not gone yet)";
    if (auto ended = read_freeze_record(tool_dir)) told(*ended);
    return not_held(record.what + ": " + reason);
}

}  // namespace

int resume_held_freeze(const std::string& command) {
    tool_log("Quiex doing " + command + ".");
    if (!write_marker("quiex.thw", 5, 1)) {
        tool_log("cannot write quiex.thw");
        write_failure("cannot write quiex.thw");
        return failure_exit_code;
    }
    const auto until =
        std::chrono::steady_clock::now() + platform::limit(std::chrono::seconds(resume_answer_limit_seconds));
    for (;;) {
        const auto record = read_freeze_record(tool_dir);
        if (!record || record->reported) {
            // A later resume of the same freeze (the undo's, after the job's
            // own told its fate) finds nothing frozen to let go.
            tool_log("No freeze is held here: nothing to resume.");
            return 0;
        }
        if (record->state == FreezeRecord::State::held) {
            tool_log("The freeze of " + record->what + " held from " + clock_time(record->made_ms) +
                     " to the resume at " + clock_time(record->ended_ms) + ".");
            told(*record);
            return 0;
        }
        if (record->state == FreezeRecord::State::lost) {
            told(*record);
            return not_held(record->what + ": " + record->reason);
        }
        if (!holder_running(*record)) return holder_gone(*record);
        if (std::chrono::steady_clock::now() >= until) return holder_silent(*record);
        // The thaw takes moments: a short look again.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zov::quiex
