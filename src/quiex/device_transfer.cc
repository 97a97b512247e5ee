#include "quiex/device_transfer.h"

#include <cstdio>
#include <iostream>

#include "quiex/freeze_hold.h"
#include "quiex/tool_log.h"
#include "text/text_utils.h"

namespace zov::quiex {

namespace {

using namespace platform;

std::string hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", code);
    return text;
}

std::FILE* open_dump(const QuiexRun& run) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (std::FILE* file = std::fopen(run.dump_path.c_str(), run.restore_mode ? "rb" : "wb")) return file;
        sleep_seconds(1);
    }
    return nullptr;
}

void close_dump(std::FILE*& dump) {
    if (dump != nullptr) std::fclose(dump);
    dump = nullptr;
}

// One line from the console; an answer beginning with y or Y is yes. At
// the end of input (nobody at the console) the answer is `at_end`.
bool console_yes(const char* question, bool at_end) {
    std::printf("%s", question);
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return at_end;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// VDC_MountSnapshot: the operator puts the files back, or aborts. True when
// the command is to be completed, false after the abort.
bool mount_snapshot_confirmed() {
    std::printf("\n");
    for (;;) {
        // Without a console there is nobody to replace the files: abort
        // rather than ask for ever.
        if (console_yes("\n\n***** Replace the necessary files, type Y<Enter> when ready ", false)) return true;
        if (console_yes("Do you want to abort? ", true)) return false;
    }
}

// While the snapshot is held: "" as long as the backup statement runs,
// else the server has ended the backup, and with it the freeze.
std::string backup_ended(QuiexRun& run) {
    if (!run.worker.wait_for(0)) return "";
    const std::string reason = run.worker.reason();
    return "the backup ended at " + clock_time(wall_clock_ms()) + " before the resume (" +
           (reason.empty() ? std::string("the server ended it") : reason) + ")";
}

// The end of the snapshot, once the resume came: "" when the database took
// its completion and closed the device, else what happened.
std::string end_snapshot(QuiexRun& run, const VdCommand& command) {
    if (const std::uint32_t result = run.device_set.complete_command(command, 0, 0, 0); result != vd_ok) {
        tool_log("Completion Failed: x" + hex(result));
        return "the database did not take the snapshot's completion at " + clock_time(wall_clock_ms()) + " (x" +
               hex(result) + ")";
    }
    VdCommand next;
    const std::uint32_t result = run.device_set.get_command(next);
    if (result == vd_e_close) {
        tool_log("SQLServer is aware that the snapshot is successful.");
        return "";
    }
    tool_log("Unexpected snapshot termination: x" + hex(result));
    return "the snapshot ended unexpectedly at " + clock_time(wall_clock_ms()) + " (x" + hex(result) + ")";
}

// VDC_Snapshot: the database is frozen until the command completes.
void hold_snapshot(QuiexRun& run, const VdCommand& command, std::FILE*& dump) {
    close_dump(dump);
    run.snapshot_held = true;
    FreezeHold hold;
    hold.made("SQL Server database " + run.database);
    hold.wait_for_resume([&] { return backup_ended(run); });
    // Without the resume the snapshot is completed all the same: the database thaws.
    run.freeze_lost = !hold.end(end_snapshot(run, command));
}

// Logs `text` as the reason the command fails (the first one is kept).
bool failed(QuiexRun& run, const std::string& text) {
    tool_log(text);
    if (run.failure.empty()) run.failure = text;
    return false;
}

// Waits for the statement's end: true when it succeeded, else its reason
// goes into `run.failure`.
bool statement_succeeded(QuiexRun& run) {
    if (run.worker.check_sql() == 1) return true;
    if (run.failure.empty()) run.failure = run.worker.reason();
    return false;
}

}  // namespace

void serve_device(QuiexRun& run) {
    std::FILE* dump = open_dump(run);
    if (dump == nullptr) {
        tool_log("Failed to open: " + run.dump_path);
        return;
    }
    for (;;) {
        VdCommand command;
        const std::uint32_t got = run.device_set.get_command(command);
        if (got != vd_ok) {
            if (got == vd_e_close) {
                tool_log("Successfully completed data transfer.");
            } else {
                tool_log("Unexpected termination: x" + hex(got));
            }
            break;
        }
        std::uint32_t code = 0;
        std::uint64_t transferred = 0;
        switch (command.code) {
            case vdc_read: {
                const std::size_t n = dump != nullptr ? std::fread(command.data.data(), 1, command.size, dump) : 0;
                transferred = n;
                code = n == command.size ? 0 : vd_completion_eof;
                break;
            }
            case vdc_write: {
                const std::size_t n = dump != nullptr ? std::fwrite(command.data.data(), 1, command.size, dump) : 0;
                transferred = n;
                code = n == command.size ? 0 : vd_completion_disk_full;
                break;
            }
            case vdc_flush:
                if (dump != nullptr) std::fflush(dump);
                break;
            case vdc_clear_error:
                break;
            case vdc_snapshot:
                hold_snapshot(run, command, dump);
                close_dump(dump);
                return;
            case vdc_mount_snapshot:
                if (!mount_snapshot_confirmed()) {
                    run.device_set.signal_abort();
                    close_dump(dump);
                    return;
                }
                break;
            default:
                tool_log("unknown code " + std::to_string(command.code));
                code = vd_completion_not_supported;
                break;
        }
        if (const std::uint32_t result = run.device_set.complete_command(command, code, transferred, 0);
            result != vd_ok) {
            tool_log("Completion Failed: x" + hex(result));
            break;
        }
    }
    close_dump(dump);
}

bool exec_sql(QuiexRun& run, const std::string& statement, const std::string& database, bool device_expected) {
    if (!run.worker.start(run.login, statement, database)) {
        tool_log("execSQL failed.");
        if (run.failure.empty()) run.failure = "execSQL failed.";
        return false;
    }
    tool_log("Waiting for SQLServer to respond...");
    if (!run.device_set_made) return statement_succeeded(run);
    for (;;) {
        const std::uint32_t result = run.device_set.get_configuration(1000);
        if (result == vd_ok) break;
        if (result != vd_e_timeout) return failed(run, "VDS::Getconfig fails: x" + hex(result));
        if (!run.worker.wait_for(1000)) continue;
        // An ordinary statement has ended: its own result counts.
        if (!device_expected) return statement_succeeded(run);
        tool_log("SQL command failed before VD transfer.");
        statement_succeeded(run);
        if (run.failure.empty()) run.failure = "SQL command failed before VD transfer.";
        return false;
    }
    if (const std::uint32_t result = run.device_set.open_device(device_name); result != vd_ok) {
        return failed(run, "VDS::OpenDevice fails: x" + hex(result));
    }
    tool_log("\nPerforming data transfer...");
    serve_device(run);
    return true;
}

}  // namespace zov::quiex
