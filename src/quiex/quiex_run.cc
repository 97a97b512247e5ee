#include "quiex/quiex_run.h"

#include <cstdio>
#include <cstdlib>

#include "quiex/data_source_freeze.h"
#include "quiex/device_transfer.h"
#include "quiex/filesystem_freeze.h"
#include "quiex/freeze_hold.h"
#include "quiex/freeze_resume.h"
#include "quiex/freeze_record.h"
#include "quiex/sql_backend.h"
#include "quiex/sql_text.h"
#include "quiex/tool_log.h"
#include "text/text_utils.h"

namespace zov::quiex {

namespace {

void print_usage() {
    std::printf("Quiex version %s\n", quiex_version);
    std::printf("Parameters must be in the order shown:\n");
    std::printf("syntax: QUIEX SUSPEND70 <username> <password> \"<DB name>\"\n");
    std::printf("  or  : QUIEX RESUME70  <username> <password> \"<DB name>\"\n");
    std::printf("syntax: QUIEX SUSPEND2000 <username> <password> \"<DB name>\" \"<DMP filename>\"\n");
    std::printf("  or  : QUIEX RESUME2000\n");
    std::printf("  or  : QUIEX RESTORE2000 <username> <password> \"<DB name>\" \"<DMP filename>\"\n");
    std::printf("For Trusted Connections, use the word 'trusted' for both username and password.\n");
    std::printf("Optional params for SUSPEND2000 or RESTORE2000 commands can be\n");
    std::printf("specified in the BACKUP.SWI and RESTORE.SWI files, respectively.\n");
    std::printf("A <DB name> that names an ODBC data source of PostgreSQL, MariaDB or MySQL\n");
    std::printf("is frozen by either SUSPEND command until RESUME2000 (or RESUME70).\n");
    std::printf("syntax: QUIEX SUSPENDFS \"<mount point>\"   (until RESUME2000)\n");
    std::printf("syntax: QUIEX SUSPENDDBFS <username> <password> \"<DB name>\" [\"<label file>\"]\n");
    std::printf("        freezes the data source and then its data directory's filesystem (until RESUME2000).\n");
    std::printf("RESUME2000 exits 3 when the freeze did not hold until it came (quiex.err says why).\n");
}

bool valid_installation() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (std::FILE* file = std::fopen((tool_dir + "zov.ini").c_str(), "r")) {
            std::fclose(file);
            return true;
        }
        if (attempt < 2) sleep_seconds(1);
    }
    return false;
}

std::string argument(const std::vector<std::string>& args, std::size_t index, const std::string& fallback = "") {
    return index < args.size() && !args[index].empty() ? args[index] : fallback;
}

std::string first_line(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return "";
    char line[4096] = {0};
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::fclose(file);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A failed step: "doExecSQL failed." in the log, the command has failed.
bool exec_step(QuiexRun& run, const std::string& statement, const std::string& database, bool device_expected) {
    if (exec_sql(run, statement, database, device_expected)) return true;
    tool_log("doExecSQL failed.");
    return false;
}

// The checkpoint, then the freeze: a checkpoint that failed (a login or a
// database that is wrong) leaves the freeze unsent.
void suspend70(QuiexRun& run) {
    delete_file("quiex.log");
    tool_log("Quiex doing SUSPEND70.");
    delete_file("quiex.thw");
    tool_log("Sending CHECKPOINT cmd.");
    if (exec_step(run, "CHECKPOINT", run.database, false)) {
        tool_log("Sending SUSPEND70 cmd for " + run.database);
        exec_step(run, "DBCC FREEZE_IO (" + sql_string_literal(run.database) + ")", "MASTER", false);
    }
}

void resume70(QuiexRun& run) {
    tool_log("Sending RESUME70 cmd for " + run.database);
    exec_step(run, "DBCC THAW_IO (" + sql_string_literal(run.database) + ")", "MASTER", false);
    delete_file("quiex.run");
}

void suspend2000(QuiexRun& run) {
    delete_file("quiex.log");
    tool_log("Quiex doing SUSPEND2000.");
    delete_file("quiex.thw");
    forget_old_freeze();
    tool_log("Sending CHECKPOINT cmd.");
    if (!exec_step(run, "CHECKPOINT", run.database, false)) return;
    bool found = false;
    const std::string options = statement_options("backup.swi", 3, 500, found);
    if (!found) tool_log("***** Could not open BACKUP.SWI file! *****");
    const std::string statement =
        "BACKUP DATABASE " + sql_bracketed_name(run.database) + " TO VIRTUAL_DEVICE='ZOVBAK' WITH SNAPSHOT" + options;
    tool_log("Sending SUSPEND2000 cmd: " + statement);
    if (exec_step(run, statement, "", true) && !run.snapshot_held && run.failure.empty()) {
        run.failure = "the backup ended without a snapshot";
    }
}

void restore2000(QuiexRun& run) {
    run.restore_mode = true;
    bool found = false;
    std::string options = statement_options("restore.swi", 5, 1000, found);
    if (!found) {
        tool_log("***** Could not open RESTORE.SWI file! Doing NORECOVERY.");
        options = ", NORECOVERY";
    }
    const std::string statement = "RESTORE DATABASE " + sql_bracketed_name(run.database) +
                                  " FROM VIRTUAL_DEVICE='ZOVBAK' WITH SNAPSHOT" + options;
    tool_log("Sending RESTORE2000 cmd: " + statement);
    exec_step(run, statement, "", true);
}

// A command that could not do its work leaves its reason in quiex.err
// for the service; a suspend then also lets the service stop waiting
// (quiex.run goes) so that the job ends before its split. A snapshot
// backup removed quiex.run at the freeze already.
void report_outcome(const QuiexRun& run, bool suspend) {
    if (!run.failure.empty()) write_failure(run.failure);
    if (suspend && !run.snapshot_held) delete_file("quiex.run");
}

// The suspend of a filesystem, or of a database through its data source:
// the freeze is held by this run until the resume. A freeze not made
// leaves its reason, and quiex.run goes; a lost one is the resume's to
// report.
int held_suspend_outcome(const HoldResult& result) {
    if (result.failure.empty()) return result.lost ? freeze_not_held_exit_code : 0;
    write_failure(result.failure);
    delete_file("quiex.run");
    return failure_exit_code;
}

void start_held_suspend(const std::string& command) {
    delete_file("quiex.log");
    tool_log("Quiex doing " + command + ".");
    delete_file("quiex.thw");
    forget_old_freeze();
}

// The commands on a data source: the suspends hold the freeze, the
// resumes release it through quiex.thw; a restore is the database's own.
int data_source_command(const std::string& command, QuiexRun& run, const std::string& source) {
    if (command == "RESUME70") {
        const int code = resume_held_freeze(command);
        delete_file("quiex.run");
        return code;
    }
    if (command == "RESTORE2000") {
        const std::string reason = "RESTORE2000 restores SQL Server databases; data source " + source +
                                   " is restored with its server's own tools and the backup label";
        tool_log(reason);
        write_failure(reason);
        return failure_exit_code;
    }
    start_held_suspend(command);
    return held_suspend_outcome(hold_data_source_freeze(run.login, source, run.dump_path, command == "SUSPENDDBFS"));
}

}  // namespace

void write_failure(const std::string& reason) {
    std::string line;
    for (char c : reason) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (static_cast<unsigned char>(c) >= 32 && c != 127) line += c;
    }
    trim_trailing_blanks(line);
    const std::string path = tool_dir + failure_file;
    std::remove(path.c_str());
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
        std::fprintf(file, "%s\n", line.substr(0, 400).c_str());
        std::fclose(file);
    }
}

std::string resolve_password(const std::string& argument) {
    if (argument != "-") return argument;
    if (const char* value = std::getenv("ZOV_QUIEX_PASSWORD"); value != nullptr && *value != '\0') return value;
    return first_line(tool_dir + "quiex.pwd");
}

std::string statement_options(const std::string& name, int attempts, int milliseconds_apart, bool& found) {
    found = false;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < attempts && file == nullptr; ++attempt) {
        file = std::fopen((tool_dir + name).c_str(), "r");
        if (file == nullptr) sleep_milliseconds(milliseconds_apart);
    }
    if (file == nullptr) return " ";
    found = true;
    char line[4095] = {0};
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::fclose(file);
    std::string text = line;
    replace_all(text, "\n", " ", 1);
    replace_all(text, "\r", " ", 1);
    replace_all(text, "  ", " ", 2);
    trim_trailing_blanks(text);
    return text.size() > 1 ? ", " + text : " ";
}

int quiex_main(const std::vector<std::string>& args) {
    tool_dir = executable_dir();
    if (!valid_installation()) {
        tool_log("Not a valid ZOV installation.");
        return 1;
    }
    std::string command = argument(args, 0);
    to_upper(command);
    const bool known = command == "SUSPEND70" || command == "RESUME70" || command == "SUSPEND2000" ||
                       command == "RESUME2000" || command == "RESTORE2000" || command == "SUSPENDFS" ||
                       command == "SUSPENDDBFS";
    if (!known) {
        print_usage();
        return 1;
    }
    // The service checks the exit code: 0 once the holder thawed a freeze that held.
    if (command == "RESUME2000") return resume_held_freeze(command);
    if (command == "SUSPENDFS") {
        start_held_suspend(command);
        return held_suspend_outcome(hold_filesystem_freeze(argument(args, 1)));
    }
    QuiexRun run;
    run.login.user = argument(args, 1);
    run.login.password = resolve_password(argument(args, 2));
    std::string both = run.login.user + run.login.password;
    to_lower(both);
    run.login.trusted = both == "trustedtrusted";
    run.login.sql7_mode = command == "SUSPEND70" || command == "RESUME70";
    run.database = argument(args, 3);
    run.dump_path = tool_dir + argument(args, 4, "snapshot.dmp");

    std::string source;
    if (!simulated_sql_layer() && !run.database.empty() && odbc_data_source_exists(run.database, source)) {
        return data_source_command(command, run, source);
    }
    if (command == "SUSPENDDBFS") {
        start_held_suspend(command);
        const std::string reason = "SUSPENDDBFS freezes a data source of odbc.ini and its filesystem: \"" +
                                   run.database + "\" names no data source";
        tool_log(reason);
        return held_suspend_outcome({reason});
    }
    tool_log("Connecting to database via ODBC...");
    // Only the 2000 commands use the device set: a thaw must reach its
    // database while a snapshot backup holds the set.
    const bool uses_device = command == "SUSPEND2000" || command == "RESTORE2000";
    if (uses_device) {
        if (const std::uint32_t result = run.device_set.create(device_name); result != platform::vd_ok) {
            char text[64];
            std::snprintf(text, sizeof text, "VDS::Create fails: x%X", result);
            tool_log(text);
            run.failure = text;
            if (result == platform::vd_e_exists) run.failure += " (the device set is held by another quiex)";
        } else {
            run.device_set_made = true;
        }
    }
    if (!uses_device || run.device_set_made) {
        if (command == "SUSPEND70") suspend70(run);
        if (command == "RESUME70") resume70(run);
        if (command == "SUSPEND2000") suspend2000(run);
        if (command == "RESTORE2000") restore2000(run);
        if (run.device_set_made) run.device_set.close();
    }
    if (run.worker.started()) {
        const bool succeeded = run.worker.check_sql() == 1;
        tool_log(succeeded ? "\nThe SQL command executed successfully." : "\nThe SQL command failed.");
        // A backup that fails after its snapshot has still frozen and thawed the database.
        if (!succeeded && run.failure.empty() && !run.snapshot_held) run.failure = run.worker.reason();
    }
    report_outcome(run, command == "SUSPEND70" || command == "SUSPEND2000");
    if (!run.failure.empty()) return failure_exit_code;
    return run.freeze_lost ? freeze_not_held_exit_code : 0;
}

}  // namespace zov::quiex
