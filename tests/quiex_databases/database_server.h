// A real database server for a test: PostgreSQL or MariaDB from Debian's
// packages, made and started in DIR as an unprivileged user (nobody, when
// the test runs as root) on a free loopback port, with the login "zov" /
// "secret" and the database "sales". Stopped at destruction. A Writer
// commits rows into sales.written without pause on a connection of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace zov::test {

enum class ServerKind { postgresql, mariadb };

// The kind's name, for the names of parameterised tests.
inline std::string name_of(ServerKind kind) { return kind == ServerKind::postgresql ? "PostgreSQL" : "MariaDB"; }

class DatabaseServer {
public:
    DatabaseServer(ServerKind kind, const std::string& dir);
    ~DatabaseServer();
    DatabaseServer(const DatabaseServer&) = delete;
    DatabaseServer& operator=(const DatabaseServer&) = delete;

    // "" once the server answers, else what went wrong (missing packages too).
    std::string start();
    ServerKind kind() const { return kind_; }
    int port() const { return port_; }
    // The server's answer to `sql` through its own client, rows one a line.
    std::string query(const std::string& sql) const;
    // A section of odbc.ini for the data source `name` on `database`.
    std::string odbc_section(const std::string& name, const std::string& database) const;
    // A driver connection string for `user` / `password` on sales.
    std::string connection_string(const std::string& user = "zov", const std::string& password = "secret") const;
    std::string log() const;

private:
    std::vector<std::string> as_server_user(std::vector<std::string> argv) const;
    std::string make_cluster();

    ServerKind kind_;
    std::string dir_;
    int port_ = 0;
    std::unique_ptr<Process> server_;
};

class Writer {
public:
    explicit Writer(const std::string& connection_string);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool connected() const { return connected_; }
    long long commits() const { return commits_.load(); }

private:
    void run(const std::string& connection_string);

    std::atomic<bool> stop_{false};
    std::atomic<long long> commits_{0};
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

// The ODBC drivers of Debian's packages.
inline const char* const postgresql_driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
inline const char* const mariadb_driver = "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";

}  // namespace zov::test
