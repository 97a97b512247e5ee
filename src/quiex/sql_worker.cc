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

// Walks the results of the executed statement; true when all succeeded.
bool walk_results(SqlBackend& sql, SqlResult result, int raw) {
    bool success = false;
    for (;;) {
        switch (result) {
            case SqlResult::success_with_info:
                log_diagnostics(sql.diagnostics(false));
                [[fallthrough]];
            case SqlResult::success:
                if (sql.result_columns() > 0) tool_log("A result set was produced");
                success = true;
                result = sql.more_results(raw);
                continue;
            case SqlResult::error:
                tool_log("SQLExecDirect result SQL_ERROR");
                log_diagnostics(sql.diagnostics(false));
                return false;
            case SqlResult::no_data:
                return success;
            case SqlResult::other:
                tool_log("Unexpected SQLExec result " + std::to_string(raw));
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

int sql_worker(const SqlLogin& login, const std::string& statement, const std::string& database) {
    std::unique_ptr<SqlBackend> sql = make_sql_backend();
    if (std::string failure = sql->allocate(); !failure.empty()) {
        tool_log(failure);
        return 0;
    }
    std::string message;
    if (!sql->connect(connection_string(login, database), message)) {
        tool_log("SQLDriverConnect failed");
        tool_log("msg=" + message);
        sql->release();
        return 0;
    }
    if (!sql->open_statement()) {
        tool_log("Failed to get statement handle");
        log_diagnostics(sql->diagnostics(true));
        sql->release();
        return 0;
    }
    int raw = 0;
    const SqlResult first = sql->execute(statement, raw);
    const bool success = walk_results(*sql, first, raw);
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
    try {
        thread_ = std::thread([this, login, statement, database] {
            const int code = sql_worker(login, statement, database);
            std::lock_guard<std::mutex> lock(mutex_);
            exit_code_ = code;
            done_ = true;
            ended_.notify_all();
        });
    } catch (const std::system_error& error) {
        tool_log("Failed to create thread. errno " + std::to_string(error.code().value()));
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

}  // namespace zov::quiex
