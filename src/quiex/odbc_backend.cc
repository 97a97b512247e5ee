// The SQL layer through unixODBC: the "SQL Server" driver that odbcinst.ini
// maps to the database server's driver.
#include <sql.h>
#include <sqlext.h>

#include <strings.h>

#include <cstdlib>

#include "quiex/sql_backend.h"

namespace zov::quiex {

namespace {

// The SQL Server driver's own diagnostic fields: the message state and the
// severity. Other drivers do not have them and answer 0.
constexpr SQLSMALLINT diag_server_message_state = -1150;
constexpr SQLSMALLINT diag_server_severity = -1151;

SqlResult kind_of(SQLRETURN code) {
    switch (code) {
        case SQL_SUCCESS: return SqlResult::success;
        case SQL_SUCCESS_WITH_INFO: return SqlResult::success_with_info;
        case SQL_ERROR: return SqlResult::error;
        case SQL_NO_DATA: return SqlResult::no_data;
        default: return SqlResult::other;
    }
}

class OdbcBackend : public SqlBackend {
public:
    ~OdbcBackend() override { release(); }

    std::string allocate() override {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
            env_ = SQL_NULL_HENV;
            return "AllocHandle on ENV failed.";
        }
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
            dbc_ = SQL_NULL_HDBC;
            return "AllocHandle on DBC failed.";
        }
        return "";
    }

    bool connect(const std::string& connection_string, std::string& message) override {
        SQLCHAR out[1024];
        SQLSMALLINT out_length = 0;
        const SQLRETURN code = SQLDriverConnect(
            dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())), SQL_NTS, out,
            sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
        if (SQL_SUCCEEDED(code)) {
            connected_ = true;
            return true;
        }
        const auto records = read_diagnostics(SQL_HANDLE_DBC, dbc_);
        message = records.empty() ? "" : records.front().message;
        return false;
    }

    bool open_statement() override {
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_))) return true;
        stmt_ = SQL_NULL_HSTMT;
        return false;
    }

    SqlResult execute(const std::string& statement, int& raw) override {
        raw = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.c_str())), SQL_NTS);
        return kind_of(static_cast<SQLRETURN>(raw));
    }

    SqlResult more_results(int& raw) override {
        raw = SQLMoreResults(stmt_);
        return kind_of(static_cast<SQLRETURN>(raw));
    }

    int result_columns() override {
        SQLSMALLINT columns = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &columns))) return 0;
        return columns;
    }

    bool fetch_row(std::vector<std::string>& columns) override {
        columns.clear();
        if (!SQL_SUCCEEDED(SQLFetch(stmt_))) return false;
        for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(result_columns()); ++column) {
            columns.push_back(column_text(column));
        }
        return true;
    }

    std::string dbms_name() override { return info(SQL_DBMS_NAME); }
    std::string dbms_version() override { return info(SQL_DBMS_VER); }

    std::vector<SqlDiagnostic> diagnostics(bool of_connection) override {
        return of_connection ? read_diagnostics(SQL_HANDLE_DBC, dbc_) : read_diagnostics(SQL_HANDLE_STMT, stmt_);
    }

    void release() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        if (connected_) SQLDisconnect(dbc_);
        connected_ = false;
        if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
        if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
        env_ = SQL_NULL_HENV;
    }

private:
    // A column of the fetched row as text, read in pieces as long as it is.
    std::string column_text(SQLUSMALLINT column) {
        std::string text;
        char piece[1024];
        for (;;) {
            SQLLEN length = 0;
            const SQLRETURN code = SQLGetData(stmt_, column, SQL_C_CHAR, piece, sizeof piece, &length);
            if (!SQL_SUCCEEDED(code) || length == SQL_NULL_DATA) return text;
            const bool whole = code == SQL_SUCCESS;
            text += whole ? std::string(piece, static_cast<std::size_t>(length)) : std::string(piece);
            if (whole) return text;
        }
    }

    std::string info(SQLUSMALLINT which) {
        char text[256] = {0};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc_, which, text, sizeof text, &length))) return "";
        return text;
    }

    static std::vector<SqlDiagnostic> read_diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
        std::vector<SqlDiagnostic> records;
        if (handle == SQL_NULL_HANDLE) return records;
        for (SQLSMALLINT record = 1;; ++record) {
            SQLCHAR sqlstate[6] = {0};
            SQLCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, sqlstate, &native, text, sizeof text, &length)))
                break;
            SqlDiagnostic d;
            d.native_error = native;
            d.sqlstate = reinterpret_cast<char*>(sqlstate);
            d.message = reinterpret_cast<char*>(text);
            d.state = server_field(type, handle, record, diag_server_message_state);
            d.severity = server_field(type, handle, record, diag_server_severity);
            records.push_back(d);
        }
        return records;
    }

    static int server_field(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field) {
        SQLINTEGER value = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagField(type, handle, record, field, &value, SQL_IS_INTEGER, nullptr))) return 0;
        return value;
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
};

}  // namespace

std::unique_ptr<SqlBackend> make_odbc_backend() { return std::make_unique<OdbcBackend>(); }

namespace {
std::string sql_setting() {
    const char* setting = std::getenv("ZOV_QUIEX_SQL");
    return setting != nullptr ? setting : "";
}
}  // namespace

bool simulated_sql_layer() { return sql_setting().rfind("sim:", 0) == 0; }

std::unique_ptr<SqlBackend> make_sql_backend() {
    if (simulated_sql_layer()) return make_simulated_backend(sql_setting().substr(4));
    return make_odbc_backend();
}

bool odbc_data_source_exists(const std::string& name, std::string& exact) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool found = false;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    SQLCHAR source[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[512];
    SQLSMALLINT source_length = 0, description_length = 0;
    while (!found && SQL_SUCCEEDED(SQLDataSources(env, direction, source, sizeof source, &source_length,
                                                  description, sizeof description, &description_length))) {
        direction = SQL_FETCH_NEXT;
        const std::string listed = reinterpret_cast<char*>(source);
        found = strcasecmp(listed.c_str(), name.c_str()) == 0;
        if (found) exact = listed;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

}  // namespace zov::quiex
