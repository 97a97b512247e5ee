#include "quiex/sql_worker.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/settings.h"
#include "quiex/sql_backend.h"
#include "quiex/sql_text.h"
#include "quiex/tool_log.h"

namespace zov::quiex {

namespace {

void log_diagnostics(const std::vector<SqlDiagnostic>& records) {
    for (const SqlDiagnostic& d : records) {
        char line[256];
        std::snprintf(line, sizeof line, "Msg %d, SevLevel %d, State %d, SQLState %s", d.native_error, d.severity,
                      d.state, d.sqlstate.c_str());
        tool_log(line);
        tool_log(d.message);
    }
}

// The first message of `records`, or `fallback`.
std::string first_message(const std::vector<SqlDiagnostic>& records, const std::string& fallback) {
    for (const SqlDiagnostic& d : records) {
        if (!d.message.empty()) return d.message;
    }
    return fallback;
}

// Walks the results of the executed statement; true when all succeeded.
bool walk_results(SqlBackend& sql, SqlResult result, int raw, std::string& reason,
                  std::vector<std::string>* first_row, bool quiet) {
    bool success = false;
    for (;;) {
        switch (result) {
            case SqlResult::success_with_info:
                log_diagnostics(sql.diagnostics(false));
                [[fallthrough]];
            case SqlResult::success:
                if (sql.result_columns() > 0) {
                    if (!quiet) tool_log("A result set was produced");
                    if (first_row != nullptr && first_row->empty()) sql.fetch_row(*first_row);
                }
                success = true;
                result = sql.more_results(raw);
                continue;
            case SqlResult::error: {
                tool_log("SQLExecDirect result SQL_ERROR");
                const std::vector<SqlDiagnostic> records = sql.diagnostics(false);
                log_diagnostics(records);
                reason = first_message(records, "SQLExecDirect result SQL_ERROR");
                return false;
            }
            case SqlResult::no_data:
                return success;
            case SqlResult::other:
                reason = "Unexpected SQLExec result " + std::to_string(raw);
                tool_log(reason);
                return false;
        }
    }
}

}  // namespace

std::string connection_string(const SqlLogin& login, const std::string& database) {
    std::string text = "DRIVER={SQL Server}";
    if (!login.trusted) {
        text += ";UID=" + connection_value(login.user) + ";PWD=" + connection_value(login.password);
    } else if (!login.sql7_mode) {
        text += ";Trusted_Connection=yes";
    }
    if (!database.empty()) text += ";DATABASE=" + connection_value(database);
    return text + ";SERVER=(local)";
}

bool open_session(SqlBackend& sql, const std::string& connection_string, std::string& reason) {
    if (std::string failure = sql.allocate(); !failure.empty()) {
        tool_log(failure);
        reason = failure;
        return false;
    }
    std::string message;
    if (!sql.connect(connection_string, message)) {
        tool_log("SQLDriverConnect failed");
        tool_log("msg=" + message);
        reason = "SQLDriverConnect failed: " + message;
        return false;
    }
    if (!sql.open_statement()) {
        tool_log("Failed to get statement handle");
        const std::vector<SqlDiagnostic> records = sql.diagnostics(true);
        log_diagnostics(records);
        reason = first_message(records, "Failed to get statement handle");
        return false;
    }
    return true;
}

bool run_statement(SqlBackend& sql, const std::string& statement, std::string& reason,
                   std::vector<std::string>* first_row, bool quiet) {
    reason.clear();
    int raw = 0;
    const SqlResult first = sql.execute(statement, raw);
    const bool success = walk_results(sql, first, raw, reason, first_row, quiet);
    if (!success && reason.empty()) reason = "the statement gave no result";
    return success;
}

int sql_worker(const SqlLogin& login, const std::string& statement, const std::string& database,
               std::string& reason) {
    reason.clear();
    std::unique_ptr<SqlBackend> sql = make_sql_backend();
    const bool success = open_session(*sql, connection_string(login, database), reason) &&
                   run_statement(*sql, statement, reason);
    sql->release();
    return success ? 1 : 0;
}

SqlWorker::~SqlWorker() {
    if (thread_.joinable()) thread_.join();
}

bool SqlWorker::start(const SqlLogin& login, const std::string& statement, const std::string& database) {
    if (thread_.joinable()) thread_.join();
    done_ = false;
    exit_code_ = 0;
    reason_.clear();
    ran_ = true;
    try {
        thread_ = std::thread([this, login, statement, database] {
            std::string reason;
            const int code = sql_worker(login, statement, database, reason);
            std::lock_guard<std::mutex> lock(mutex_);
            exit_code_ = code;
            reason_ = reason;
            done_ = true;
            ended_.notify_all();
        });
    } catch (const std::system_error& error) {
        tool_log("Failed to create thread. errno " + std::to_string(error.code().value()));
        ran_ = false;
        return false;
    }
    return true;
}

bool SqlWorker::wait_for(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto limit = std::chrono::duration<double, std::milli>(milliseconds * platform::time_scale());
    return ended_.wait_for(lock, limit, [this] { return done_; });
}

int SqlWorker::check_sql() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return exit_code_;
}

std::string SqlWorker::reason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

}  // namespace zov::quiex
