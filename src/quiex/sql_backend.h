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
    // The current result set's next row, every column as text (NULL as "");
    // false when there is none.
    virtual bool fetch_row(std::vector<std::string>& columns) = 0;
    // What the connected server is, as the driver names it ("PostgreSQL",
    // "MariaDB", "MySQL", "Microsoft SQL Server") and its version.
    virtual std::string dbms_name() = 0;
    virtual std::string dbms_version() = 0;
    // The records of the statement (or, with `of_connection`, the connection).
    virtual std::vector<SqlDiagnostic> diagnostics(bool of_connection) = 0;
    // Frees the statement, disconnects, frees the handles.
    virtual void release() = 0;
};

// The layer ZOV_QUIEX_SQL names.
std::unique_ptr<SqlBackend> make_sql_backend();
std::unique_ptr<SqlBackend> make_odbc_backend();
std::unique_ptr<SqlBackend> make_simulated_backend(const std::string& socket_path);

// True when ZOV_QUIEX_SQL names the simulated server, which has no data sources.
bool simulated_sql_layer();
// True when odbc.ini (the user's or the system's) defines the data source
// `name`, compared without regard to case; `exact` gets its spelling there.
bool odbc_data_source_exists(const std::string& name, std::string& exact);

}  // namespace zov::quiex
