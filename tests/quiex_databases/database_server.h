// A real database server for a test: PostgreSQL or MariaDB from Debian's
// packages, made and started in DIR as an unprivileged user (nobody, when
// the test runs as root) on a free loopback port, with the login "zov" /
// "secret" and the database "sales". Stopped at destruction. A Writer
// commits numbered rows into sales.written without pause on a connection of
// its own, and keeps when it sent each and when its commit came back.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace zov::test {

enum class ServerKind { postgresql, mariadb };

// The kind's name, for the names of parameterised tests.
inline std::string name_of(ServerKind kind) { return kind == ServerKind::postgresql ? "PostgreSQL" : "MariaDB"; }

struct ServerOptions {
    // Every commit is on disk before it returns, so that a copy of the
    // files taken by the storage holds it (the tests' servers skip that
    // otherwise, for speed).
    bool durable = false;
    // The server logs when it received each statement (but the writer's):
    // the times of a freeze's statements in the server's own terms.
    bool statement_log = false;
    // DIR holds a server's files already (a copy of a replica): the server
    // is started on them, recovering as after a crash, nothing made anew.
    bool existing = false;
    // PostgreSQL: the cluster's pages carry checksums (initdb -k), so that
    // pg_checksums can check a copy.
    bool data_checksums = false;
};

class DatabaseServer {
public:
    DatabaseServer(ServerKind kind, const std::string& dir, ServerOptions options = {});
    ~DatabaseServer();
    DatabaseServer(const DatabaseServer&) = delete;
    DatabaseServer& operator=(const DatabaseServer&) = delete;

    // "" once the server answers, else what went wrong (missing packages too).
    std::string start();
    // Stops the server as its operator would, ending every session (fast
    // shutdown); the exit code.
    int stop();
    ServerKind kind() const { return kind_; }
    int port() const { return port_; }
    // The server's answer to `sql` through its own client, rows one a line.
    std::string query(const std::string& sql) const;
    // A section of odbc.ini for the data source `name` on `database`.
    std::string odbc_section(const std::string& name, const std::string& database) const;
    // A driver connection string for `user` / `password` on sales.
    std::string connection_string(const std::string& user = "zov", const std::string& password = "secret") const;
    std::string log() const;
    // With statement_log: when the server received each statement that
    // holds `text`, in microseconds since 1970, in their order.
    std::vector<long long> statement_times(const std::string& text) const;
    // The statement a writer's session runs first so that its own
    // statements stay out of that log.
    std::string quiet_session() const;
    // The rows of sales.written: their count and the highest number.
    std::pair<long long, long long> rows() const;

private:
    std::vector<std::string> as_server_user(std::vector<std::string> argv) const;
    std::vector<std::string> server_command(const std::string& port) const;
    std::string make_cluster();

    ServerKind kind_;
    std::string dir_;
    ServerOptions options_;
    int port_ = 0;
    std::unique_ptr<Process> server_;
};

// One commit of a Writer: the row's number, and the microseconds since 1970
// when the statement was sent and when its commit came back.
struct Commit {
    long long n;
    long long sent;
    long long returned;
};

class Writer {
public:
    // `setup`: a statement the session runs before its first row.
    explicit Writer(const std::string& connection_string, const std::string& setup = "");
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool connected() const { return connected_; }
    long long commits() const { return commits_.load(); }
    std::vector<Commit> record() const;
    // Ends the writing (the destructor does it too).
    void stop();

private:
    void run(const std::string& connection_string, const std::string& setup);

    std::atomic<bool> stop_{false};
    std::atomic<long long> commits_{0};
    std::atomic<bool> connected_{false};
    mutable std::mutex record_mutex_;
    std::vector<Commit> record_;
    std::thread thread_;  // last: starts once the members above exist
};

// The ODBC drivers of Debian's packages.
inline const char* const postgresql_driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
inline const char* const mariadb_driver = "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";

}  // namespace zov::test
