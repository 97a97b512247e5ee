// quiex's SQL layer: one statement on one connection, in the steps and with
// the result kinds of an ODBC driver, so that the worker reports the same
// way whichever server answers. Two implementations, chosen by the setting
// ZOV_QUIEX_SQL: ODBC through unixODBC (unset or "odbc"), or the simulated
// database server ("sim:" + the path of its socket). One thread per object.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zov::quiex {

// One diagnostic record of a handle.
struct SqlDiagnostic {
    int native_error = 0;
    int severity = 0;  // the server's message severity (0 when the driver has none)
    int state = 0;     // the server's message state (0 when the driver has none)
    std::string sqlstate;
    std::string message;
};

enum class SqlResult { success, success_with_info, error, no_data, other };

class SqlBackend {
public:
    virtual ~SqlBackend() = default;
    // Environment and connection handles: "" or the failure's log line.
    virtual std::string allocate() = 0;
    // Connects without prompting; false with the driver's text in `message`.
    virtual bool connect(const std::string& connection_string, std::string& message) = 0;
    virtual bool open_statement() = 0;
    // The first result of `statement`, then the next ones; `raw` is the
    // driver's own code, shown for results of no known kind.
    virtual SqlResult execute(const std::string& statement, int& raw) = 0;
    virtual SqlResult more_results(int& raw) = 0;
    virtual int result_columns() = 0;
    // The records of the statement (or, with `of_connection`, the connection).
    virtual std::vector<SqlDiagnostic> diagnostics(bool of_connection) = 0;
    // Frees the statement, disconnects, frees the handles.
    virtual void release() = 0;
};

// The layer ZOV_QUIEX_SQL names.
std::unique_ptr<SqlBackend> make_sql_backend();
std::unique_ptr<SqlBackend> make_odbc_backend();
std::unique_ptr<SqlBackend> make_simulated_backend(const std::string& socket_path);

}  // namespace zov::quiex
