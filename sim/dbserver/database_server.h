// The simulated database server: plays a database server's side for quiex.
// It listens on DIR/sql.sock (the wire of platform/sql_wire.h), knows the
// databases named in DIR/databases (one per line) and the logins of
// DIR/logins ("user password" per line), and runs CHECKPOINT, DBCC
// FREEZE_IO / THAW_IO and the snapshot BACKUP / RESTORE through quiex's
// virtual device. Every freeze and thaw goes into DIR/journal with its time,
// so that a test can tell how long a database was frozen.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace zov::dbserver {

// Journal lines: "MICROSECONDS EVENT NAME", microseconds since 1970, EVENT
// one of checkpoint, freeze, thaw, backup, restore, statement (NAME: the text).
class DatabaseServer {
public:
    explicit DatabaseServer(std::string dir);
    // Serves connections, one thread each, until the process ends; false
    // when the socket cannot be made.
    bool serve();

    // One client connection (public for tests).
    void serve_connection(int fd);

private:
    struct Session {
        bool logged_in = false;
        std::string database = "master";
    };
    void login(int fd, Session& session, const std::string& connection_string);
    void execute(int fd, Session& session, const std::string& text);
    void backup(int fd, const std::string& database, const std::string& device);
    void restore(int fd, const std::string& database, const std::string& device);
    bool known_database(const std::string& name, std::string& canonical);
    bool login_accepted(const std::string& user, const std::string& password);
    void record(const std::string& event, const std::string& name);

    std::string dir_;
    std::mutex journal_mutex_;
};

// The backup metadata the server writes for `database` and checks on restore.
std::string backup_metadata(const std::string& database);

}  // namespace zov::dbserver
