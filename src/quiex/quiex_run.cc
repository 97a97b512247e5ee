#include "quiex/quiex_run.h"

#include <cstdio>
#include <cstdlib>

#include "quiex/device_transfer.h"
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

void suspend70(QuiexRun& run) {
    delete_file("quiex.log");
    tool_log("Quiex doing SUSPEND70.");
    delete_file("quiex.thw");
    tool_log("Sending CHECKPOINT cmd.");
    if (!exec_sql(run, "CHECKPOINT", run.database, false)) {
        tool_log("doExecSQL failed.");
    } else {
        tool_log("Sending SUSPEND70 cmd for " + run.database);
        if (!exec_sql(run, "DBCC FREEZE_IO (" + sql_string_literal(run.database) + ")", "MASTER", false)) {
            tool_log("doExecSQL failed.");
        }
    }
    delete_file("quiex.run");
}

void resume70(QuiexRun& run) {
    tool_log("Sending RESUME70 cmd for " + run.database);
    if (!exec_sql(run, "DBCC THAW_IO (" + sql_string_literal(run.database) + ")", "MASTER", false)) {
        tool_log("doExecSQL failed.");
    }
    delete_file("quiex.run");
}

void suspend2000(QuiexRun& run) {
    delete_file("quiex.log");
    tool_log("Quiex doing SUSPEND2000.");
    delete_file("quiex.thw");
    tool_log("Sending CHECKPOINT cmd.");
    if (!exec_sql(run, "CHECKPOINT", run.database, false)) {
        tool_log("doExecSQL failed.");
        return;
    }
    bool found = false;
    const std::string options = statement_options("backup.swi", 3, 500, found);
    if (!found) tool_log("***** Could not open BACKUP.SWI file! *****");
    const std::string statement =
        "BACKUP DATABASE " + sql_bracketed_name(run.database) + " TO VIRTUAL_DEVICE='ZOVBAK' WITH SNAPSHOT" + options;
    tool_log("Sending SUSPEND2000 cmd: " + statement);
    if (!exec_sql(run, statement, "", true)) tool_log("doExecSQL failed.");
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
    if (!exec_sql(run, statement, "", true)) tool_log("doExecSQL failed.");
}

}  // namespace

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
                       command == "RESUME2000" || command == "RESTORE2000";
    if (!known) {
        print_usage();
        return 1;
    }
    if (command == "RESUME2000") {
        write_marker("quiex.thw", 5, 1);
        return 1;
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

    tool_log("Connecting to database via ODBC...");
    if (const std::uint32_t result = run.device_set.create(device_name); result != platform::vd_ok) {
        char text[64];
        std::snprintf(text, sizeof text, "VDS::Create fails: x%X", result);
        tool_log(text);
    } else {
        if (command == "SUSPEND70") suspend70(run);
        if (command == "RESUME70") resume70(run);
        if (command == "SUSPEND2000") suspend2000(run);
        if (command == "RESTORE2000") restore2000(run);
        run.device_set.close();
    }
    if (run.worker.started()) {
        tool_log(run.worker.check_sql() == 1 ? "\nThe SQL command executed successfully."
                                             : "\nThe SQL command failed.");
    }
    return 0;
}

}  // namespace zov::quiex
