#include "scripts/program_spawning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/log.h"
#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/directory_watch.h"
#include "platform/process_spawn.h"
#include "platform/safe_file.h"
#include "quiex/freeze_record.h"
#include "text/text_utils.h"

namespace zov {

namespace {

const char* const shell = "/bin/sh";

void log(const std::string& text) { write_log(log_path, text); }

std::string batch_path() { return program_dir + "qfspawn.bat"; }
std::string quiex_marker() { return program_dir + "quiex.run"; }
// Where quiex leaves the reason it could not do its work (one line).
std::string quiex_failure_path() { return program_dir + "quiex.err"; }

// qfspawn.bat is written under a name of its own and then renamed into
// place: a shell still running an earlier spawn's command reads on in the
// file it opened when its command ends, and in a file rewritten in place it
// would run the tail of the next command line as a command of its own.
std::string batch_draft_path() { return program_dir + "qfspawn.bat.new"; }

// Opens the draft for writing, truncated, readable and runnable by the
// service's user only (also when an older file had a wider mode).
int open_batch_draft() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd =
            ::open(batch_draft_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (fd >= 0) {
            ::fchmod(fd, 0700);
            return fd;
        }
        sleep_seconds(1);
    }
    return -1;
}

// Steps shared by both forms: the batch file holds the command as one line.
bool write_batch_file(std::string command, std::string& answer) {
    answer.clear();
    replace_all(command, "\n", " ", 1);
    trim_trailing_blanks(command);
    const int fd = open_batch_draft();
    bool written = fd >= 0 && platform::write_all(fd, command).empty();
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (!written || std::rename(batch_draft_path().c_str(), batch_path().c_str()) != 0) {
        if (fd >= 0) std::remove(batch_draft_path().c_str());
        answer = "cannot create qfspawn.bat";
        log(answer);
        return false;
    }
    return true;
}

bool marker_present() {
    std::FILE* file = std::fopen(quiex_marker().c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

void create_quiex_marker() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (std::FILE* file = std::fopen(quiex_marker().c_str(), "w")) {
            std::fputs(" \n", file);
            std::fclose(file);
            return;
        }
        sleep_seconds(1);
    }
}

// quiex's reason for a failure, printable text only; "" when it left none.
std::string quiex_failure() {
    std::string text;
    if (!platform::read_regular_file(quiex_failure_path(), 1024, text).empty()) return "";
    std::string reason;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 32 && c != 127) reason += c;
    }
    trim_trailing_blanks(reason);
    return reason;
}

// True when the first word of `command` names quiex ("quiex" at the end of
// a path, followed by a blank).
bool starts_quiex(const std::string& command) {
    int cursor = 0;
    std::string first;
    next_word(1, command, cursor, first);
    first += " ";
    to_lower(first);
    return first.find("quiex ") != std::string::npos;
}

}  // namespace

std::string freeze_not_held_answer(const std::string& reason) {
    return "the application's freeze on " + host_name + " did not hold through the split: " + reason;
}

void spawn_nowait(const std::string& command, std::string& answer) {
    if (!write_batch_file(command, answer)) return;
    log(batch_path());
    if (platform::start_program({shell, batch_path()}, program_dir) != 0) log("spawn NOWAIT failure");
    sleep_seconds(2);
}

void spawn_wait(const std::string& command, std::string& answer, int* program_exit_code) {
    if (!write_batch_file(command, answer)) return;
    int exit_code = 0;
    const int result = platform::run_program_to_end({shell, batch_path()}, program_dir, exit_code);
    if (result != 0 && trace_enabled) std::printf("spawn WAIT failure %d\n", result);
    if (program_exit_code != nullptr) *program_exit_code = result == 0 ? exit_code : 0;
    sleep_seconds(2);
}

void do_spawn(const CommandLine& line, std::string& answer) {
    const std::string command = line.rest_after(3);
    const bool quiex = starts_quiex(command);
    if (quiex) {
        std::remove(quiex_failure_path().c_str());
        create_quiex_marker();
    }
    if (trace_enabled) std::printf("spawning (nowait):%s\n", without_quiex_password(command).c_str());
    spawn_nowait(command, answer);
    if (!quiex) return;
    // 60 checks a second apart: a check waits for a change in the directory
    // (quiex deletes its marker, writes its reason), and the 60 s are kept
    // as the time waited.
    platform::DirectoryWatch watch(program_dir);
    platform::WaitLimit checks(60);
    for (int check = 0; !checks.reached(); ++check) {
        if (trace_enabled) std::printf("spawn quiex waiting...%d\n", check);
        // quiex writes its reason before it lets the marker go.
        if (const std::string reason = quiex_failure(); !reason.empty()) {
            answer = quiex_suspend_failed + reason;
            return;
        }
        if (!marker_present()) {
            if (const std::string reason = quiex_failure(); !reason.empty()) answer = quiex_suspend_failed + reason;
            return;
        }
        if (stop_requested) {
            answer = stopping_answer;
            return;
        }
        checks.add(watch.wait(std::chrono::seconds(1)));
    }
    answer = "quiex suspend timed out";
}

void do_spawnwait(const CommandLine& line, std::string& answer) {
    const std::string command = line.rest_after(3);
    if (trace_enabled) std::printf("spawning (wait):%s\n", without_quiex_password(command).c_str());
    if (!starts_quiex(command)) {
        spawn_wait(command, answer);
        return;
    }
    // quiex says through its exit code whether it did its work.
    std::remove(quiex_failure_path().c_str());
    int exit_code = 0;
    spawn_wait(command, answer, &exit_code);
    if (!answer.empty() || exit_code == 0) return;
    const std::string reason = quiex_failure();
    if (exit_code == quiex::freeze_not_held_exit_code) {
        answer = freeze_not_held_answer(reason.empty() ? "quiex gave no reason" : reason);
        return;
    }
    answer = "quiex failed (exit code " + std::to_string(exit_code) + ")" + (reason.empty() ? "" : ": " + reason);
}

}  // namespace zov
