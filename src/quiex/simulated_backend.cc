// The SQL layer that talks to the simulated database server (sim/dbserver)
// over its local socket, with the result kinds an ODBC driver would give.
#include <unistd.h>

#include <deque>

#include "platform/sql_wire.h"
#include "quiex/sql_backend.h"
#include "text/text_utils.h"

namespace zov::quiex {

namespace {

// "NATIVE SEVERITY STATE SQLSTATE text"
SqlDiagnostic parse_diagnostic(const std::string& payload) {
    SqlDiagnostic d;
    int cursor = 0;
    std::string word;
    next_word(1, payload, cursor, word);
    d.native_error = std::atoi(word.c_str());
    next_word(1, payload, cursor, word);
    d.severity = std::atoi(word.c_str());
    next_word(1, payload, cursor, word);
    d.state = std::atoi(word.c_str());
    next_word(1, payload, cursor, d.sqlstate);
    if (cursor >= 0) rest_of_line(payload, cursor, d.message);
    return d;
}

class SimulatedBackend : public SqlBackend {
public:
    explicit SimulatedBackend(std::string socket_path) : socket_path_(std::move(socket_path)) {}
    ~SimulatedBackend() override { release(); }

    std::string allocate() override { return ""; }

    bool connect(const std::string& connection_string, std::string& message) override {
        fd_ = platform::connect_local(socket_path_);
        if (fd_ < 0) {
            message = "[ZOV][simulated server]Server does not exist or access denied: " + socket_path_;
            return false;
        }
        std::string tag, payload;
        connection_diagnostics_.clear();
        if (!platform::send_block(fd_, "login", connection_string)) return lost(message);
        while (platform::read_block(fd_, tag, payload)) {
            if (tag == "ok") return true;
            if (tag == "diag") connection_diagnostics_.push_back(parse_diagnostic(payload));
            if (tag == "failed") {
                message = connection_diagnostics_.empty() ? "login failed" : connection_diagnostics_.front().message;
                return false;
            }
        }
        return lost(message);
    }

    bool open_statement() override { return fd_ >= 0; }

    SqlResult execute(const std::string& statement, int& raw) override {
        results_.clear();
        if (!platform::send_block(fd_, "exec", statement)) return communication_failure(raw);
        std::string tag, payload;
        while (platform::read_block(fd_, tag, payload)) {
            if (tag == "end") return more_results(raw);
            if (tag == "result") results_.push_back(Result{payload, {}});
            if (tag == "diag" && !results_.empty()) results_.back().diagnostics.push_back(parse_diagnostic(payload));
        }
        return communication_failure(raw);
    }

    SqlResult more_results(int& raw) override {
        current_ = {};
        if (results_.empty()) {
            raw = 100;
            return SqlResult::no_data;
        }
        current_ = results_.front();
        results_.pop_front();
        std::string kind = current_.kind.substr(0, current_.kind.find(' '));
        if (kind == "success") return raw = 0, SqlResult::success;
        if (kind == "info") return raw = 1, SqlResult::success_with_info;
        if (kind == "error") return raw = -1, SqlResult::error;
        raw = -2;
        return SqlResult::other;
    }

    int result_columns() override {
        const std::size_t blank = current_.kind.find(' ');
        return blank == std::string::npos ? 0 : std::atoi(current_.kind.c_str() + blank + 1);
    }

    std::vector<SqlDiagnostic> diagnostics(bool of_connection) override {
        return of_connection ? connection_diagnostics_ : current_.diagnostics;
    }

    bool fetch_row(std::vector<std::string>&) override { return false; }  // results carry no rows
    std::string dbms_name() override { return "Microsoft SQL Server"; }
    std::string dbms_version() override { return ""; }

    void release() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    struct Result {
        std::string kind;  // "success COLUMNS", "info", "error"
        std::vector<SqlDiagnostic> diagnostics;
    };

    bool lost(std::string& message) {
        message = "[ZOV][simulated server]Communication link failure";
        return false;
    }

    SqlResult communication_failure(int& raw) {
        current_ = Result{"error", {SqlDiagnostic{0, 0, 0, "08S01", "Communication link failure"}}};
        raw = -1;
        return SqlResult::error;
    }

    std::string socket_path_;
    int fd_ = -1;
    std::vector<SqlDiagnostic> connection_diagnostics_;
    std::deque<Result> results_;
    Result current_;
};

}  // namespace

std::unique_ptr<SqlBackend> make_simulated_backend(const std::string& socket_path) {
    return std::make_unique<SimulatedBackend>(socket_path);
}

}  // namespace zov::quiex
