#include "database_server.h"

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <filesystem>

namespace zov::test {

namespace fs = std::filesystem;

namespace {

const char* const postgres_bin = "/usr/lib/postgresql/15/bin/";

// A directory of the server's, which belongs to the user it runs as.
void give_to_server_user(const std::string& path) {
    fs::create_directories(path);
    if (::geteuid() != 0) return;
    if (::chown(path.c_str(), 65534, 65534) != 0) std::perror("chown");
}

// This process's own connections name their driver by its path and need no
// ODBC set-up of the machine's; Debian's turns the PostgreSQL driver's
// communication log on, which leaves a file in /tmp for every process that
// connects. A program a test starts gets the set-up the test gives it.
[[maybe_unused]] const bool machine_odbc_setup_left_out = [] {
    const fs::path none = fs::temp_directory_path() / "zov-test-odbc-none";
    std::error_code ignored;
    fs::create_directories(none, ignored);
    setenv("ODBCSYSINI", none.c_str(), 0);
    return true;
}();

}  // namespace

DatabaseServer::DatabaseServer(ServerKind kind, const std::string& dir, ServerOptions options)
    : kind_(kind), dir_(dir), options_(options) {
    // The unprivileged user must reach its directory inside the test's.
    ::chmod(fs::path(dir_).parent_path().c_str(), 0755);
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0755);
    give_to_server_user(dir_);
}

DatabaseServer::~DatabaseServer() {
    if (server_ == nullptr) return;
    server_->signal(SIGTERM);
    if (server_->wait() < 0) server_->signal(SIGKILL);
}

int DatabaseServer::stop() {
    if (server_ == nullptr) return -1;
    // PostgreSQL's SIGTERM would wait for the sessions to end.
    server_->signal(kind_ == ServerKind::postgresql ? SIGINT : SIGTERM);
    const int code = server_->wait();
    server_.reset();
    return code;
}

std::vector<std::string> DatabaseServer::as_server_user(std::vector<std::string> argv) const {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::string DatabaseServer::make_cluster() {
    std::string output;
    if (kind_ == ServerKind::postgresql) {
        if (!file_exists(std::string(postgres_bin) + "postgres") || !file_exists(postgresql_driver)) {
            return "PostgreSQL 15 and its ODBC driver are missing: apt-get install postgresql odbc-postgresql";
        }
        write_file(dir_ + "/password", "secret\n");
        if (::geteuid() == 0 && ::chown((dir_ + "/password").c_str(), 65534, 65534) != 0) std::perror("chown");
        std::vector<std::string> initdb = {std::string(postgres_bin) + "initdb", "-D", dir_ + "/data", "-U", "zov",
                                           "--pwfile=" + dir_ + "/password", "--auth=scram-sha-256", "-E", "UTF8",
                                           "--no-sync"};
        if (options_.data_checksums) initdb.push_back("--data-checksums");
        const int code = run_program(as_server_user(initdb), &output);
        return code == 0 ? "" : "initdb failed: " + output;
    }
    if (!file_exists("/usr/sbin/mariadbd") || !file_exists(mariadb_driver)) {
        return "MariaDB and its ODBC driver are missing: apt-get install mariadb-server odbc-mariadb";
    }
    write_file(dir_ + "/init.sql",
               "CREATE USER IF NOT EXISTS 'zov'@'%' IDENTIFIED BY 'secret';\n"
               "GRANT ALL ON *.* TO 'zov'@'%';\n"
               "CREATE USER IF NOT EXISTS 'reader'@'%' IDENTIFIED BY 'secret';\n"
               "GRANT SELECT ON *.* TO 'reader'@'%';\n"
               "CREATE DATABASE IF NOT EXISTS sales;\n"
               "CREATE TABLE IF NOT EXISTS sales.written (n BIGINT PRIMARY KEY AUTO_INCREMENT) ENGINE=InnoDB;\n");
    // Temporary tables of its own: servers of parallel tests in one /tmp clash.
    give_to_server_user(dir_ + "/tmp");
    const int code = run_program(as_server_user({"/usr/bin/mariadb-install-db", "--no-defaults",
                                                 "--datadir=" + dir_ + "/data", "--tmpdir=" + dir_ + "/tmp",
                                                 "--auth-root-authentication-method=normal", "--skip-test-db"}),
                                 &output);
    return code == 0 ? "" : "mariadb-install-db failed: " + output;
}

std::string DatabaseServer::start() {
    if (options_.existing) {
        // A copy of a running server's files holds its lock file, naming a live process.
        std::remove((dir_ + "/data/postmaster.pid").c_str());
    } else if (std::string failure = make_cluster(); !failure.empty()) {
        return failure;
    }
    // A port taken by a parallel test between the look and the bind: another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_port();
        const std::string port = std::to_string(port_);
        server_ = std::make_unique<Process>(as_server_user(server_command(port)), std::map<std::string, std::string>{},
                                            dir_ + "/server.log");
        const bool up = eventually([&] {
            if (!server_->running()) return true;
            return query("SELECT 1") == "1\n";
        });
        if (up && server_->running()) break;
        server_.reset();
    }
    if (server_ == nullptr) return "the server did not start: " + log();
    if (kind_ == ServerKind::postgresql && !options_.existing) {
        query("CREATE DATABASE sales");
        if (query("SELECT current_database()") != "sales\n") return "no database sales: " + log();
        query("CREATE TABLE written (n BIGSERIAL PRIMARY KEY)");
        query("CREATE ROLE reader LOGIN PASSWORD 'secret'");
    }
    return "";
}

std::vector<std::string> DatabaseServer::server_command(const std::string& port) const {
    std::vector<std::string> argv;
    if (kind_ == ServerKind::postgresql) {
        argv = {std::string(postgres_bin) + "postgres", "-D", dir_ + "/data", "-p", port,
                "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories="};
        if (!options_.durable) argv.insert(argv.end(), {"-c", "fsync=off"});
        if (options_.statement_log) {
            argv.insert(argv.end(), {"-c", "log_statement=all", "-c", "log_line_prefix=%m ", "-c", "log_timezone=UTC"});
        }
        return argv;
    }
    argv = {"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + dir_ + "/data", "--tmpdir=" + dir_ + "/tmp",
            "--port=" + port, "--bind-address=127.0.0.1", "--socket=" + dir_ + "/mysqld.sock",
            "--skip-name-resolve", "--init-file=" + dir_ + "/init.sql", "--pid-file=" + dir_ + "/mysqld.pid",
            std::string("--innodb-flush-log-at-trx-commit=") + (options_.durable ? "1" : "2"),
            // A server's Aria tables are whole in a copy only from its first
            // Aria checkpoint on: that comes 5 s after the start, not 30.
            "--aria-checkpoint-interval=5"};
    if (options_.statement_log) argv.insert(argv.end(), {"--general-log=1", "--log-output=TABLE"});
    return argv;
}

std::string DatabaseServer::query(const std::string& sql) const {
    std::string output;
    const std::string port = std::to_string(port_);
    if (kind_ == ServerKind::postgresql) {
        // Before "sales" exists the first statements go to the maintenance database.
        const std::string database = sql.rfind("CREATE DATABASE", 0) == 0 || sql == "SELECT 1" ? "postgres" : "sales";
        run_program({"/usr/bin/psql", "-X", "-q", "-At", "-h", "127.0.0.1", "-p", port, "-U", "zov", "-d", database,
                     "-c", sql},
                    &output, {{"PGPASSWORD", "secret"}, {"PGCONNECT_TIMEOUT", "5"}});
    } else {
        run_program({"/usr/bin/mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-uzov", "-psecret", "-N", "-B",
                     "sales", "-e", sql},
                    &output);
    }
    return output;
}

std::string DatabaseServer::odbc_section(const std::string& name, const std::string& database) const {
    const std::string port = std::to_string(port_);
    if (kind_ == ServerKind::postgresql) {
        return "[" + name + "]\nDriver=" + postgresql_driver + "\nServername=127.0.0.1\nPort=" + port +
               "\nDatabase=" + database + "\n\n";
    }
    return "[" + name + "]\nDriver=" + mariadb_driver + "\nServer=127.0.0.1\nPort=" + port + "\nDatabase=" + database +
           "\n\n";
}

std::string DatabaseServer::connection_string(const std::string& user, const std::string& password) const {
    const std::string port = std::to_string(port_);
    if (kind_ == ServerKind::postgresql) {
        return std::string("DRIVER=") + postgresql_driver + ";Servername=127.0.0.1;Port=" + port +
               ";Database=sales;UID=" + user + ";PWD=" + password;
    }
    return std::string("DRIVER=") + mariadb_driver + ";Server=127.0.0.1;Port=" + port + ";Database=sales;UID=" + user +
           ";PWD=" + password;
}

std::string DatabaseServer::log() const { return read_file(dir_ + "/server.log"); }

std::vector<long long> DatabaseServer::statement_times(const std::string& text) const {
    std::vector<long long> times;
    if (kind_ == ServerKind::mariadb) {
        // This query is in that log too, and is left out.
        const std::string rows = query("SELECT CAST(UNIX_TIMESTAMP(event_time) * 1000000 AS UNSIGNED) FROM "
                                       "mysql.general_log WHERE command_type = 'Query' AND argument LIKE '%" +
                                       text + "%' AND argument NOT LIKE '%general_log%' ORDER BY event_time");
        std::istringstream in(rows);
        for (long long micros; in >> micros;) times.push_back(micros);
        return times;
    }
    // "2027-01-02 21:55:00.123 UTC LOG:  statement: ..." (or "execute <unnamed>: ...").
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" LOG:  ") == std::string::npos || line.find(text) == std::string::npos) continue;
        if (line.find("statement: ") == std::string::npos && line.find("execute ") == std::string::npos) continue;
        std::tm when{};
        int millis = 0;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &when.tm_year, &when.tm_mon, &when.tm_mday,
                        &when.tm_hour, &when.tm_min, &when.tm_sec, &millis) != 7) {
            continue;
        }
        when.tm_year -= 1900;
        when.tm_mon -= 1;
        times.push_back(static_cast<long long>(::timegm(&when)) * 1000000 + millis * 1000LL);
    }
    return times;
}

std::string DatabaseServer::quiet_session() const {
    return kind_ == ServerKind::postgresql ? "SET log_statement = 'none'" : "SET SESSION sql_log_off = 1";
}

std::pair<long long, long long> DatabaseServer::rows() const {
    std::istringstream in(query("SELECT concat(count(*), ' ', coalesce(max(n), 0)) FROM written"));
    long long count = -1, highest = -1;
    in >> count >> highest;
    return {count, highest};
}

Writer::Writer(const std::string& connection_string, const std::string& setup)
    : thread_([this, connection_string, setup] { run(connection_string, setup); }) {
    eventually([&] { return connected_ || stop_; });
}

Writer::~Writer() { stop(); }

void Writer::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<Commit> Writer::record() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return record_;
}

namespace {

long long micros_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The number the statement's RETURNING gave, 0 when none came.
long long returned_number(SQLHSTMT stmt) {
    SQLBIGINT n = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLFetch(stmt))) return 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SBIGINT, &n, sizeof n, &indicator))) return 0;
    return static_cast<long long>(n);
}

}  // namespace

void Writer::run(const std::string& connection_string, const std::string& setup) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string text = connection_string;
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                       nullptr, SQL_DRIVER_NOPROMPT)) &&
        SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        if (!setup.empty()) {
            std::string text = setup;
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        connected_ = true;
        std::string insert = "INSERT INTO written VALUES (DEFAULT) RETURNING n";
        while (!stop_) {
            // Autocommit: each statement is a commit of its own.
            const long long sent = micros_now();
            if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(insert.data()), SQL_NTS))) {
                const long long returned = micros_now();
                const long long n = returned_number(stmt);
                ++commits_;
                std::lock_guard<std::mutex> lock(record_mutex_);
                record_.push_back({n, sent, returned});
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    } else {
        stop_ = true;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace zov::test
