// The worker thread that runs one SQL statement while the main thread serves
// the virtual device: it connects, executes, logs every diagnostic and ends
// with 1 when every result of the statement succeeded, 0 otherwise.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zov::quiex {

// Who connects, and how.
struct SqlLogin {
    std::string user;
    std::string password;
    bool trusted = false;    // "trusted" given as user and password
    bool sql7_mode = false;  // SUSPEND70 / RESUME70
};

// "DRIVER={SQL Server}", the login (or a trusted connection), the database
// when one is given, "SERVER=(local)"; values quoted where they need it.
std::string connection_string(const SqlLogin& login, const std::string& database);

class SqlBackend;

// Allocates and connects `sql`; false with the failure logged as the worker
// logs it and its words in `reason`.
bool open_session(SqlBackend& sql, const std::string& connection_string, std::string& reason);

// Runs `statement` on the open session and walks its results, logging every
// diagnostic; true when all succeeded, else `reason` says why. With
// `first_row`, the first row of the first result set is kept there.
// `quiet`: no "A result set was produced" (a check asked once a second).
bool run_statement(SqlBackend& sql, const std::string& statement, std::string& reason,
                   std::vector<std::string>* first_row = nullptr, bool quiet = false);

// The thread body: the statement on a connection of its own; 1 or 0.
// `reason` gets the first failure in the driver's or the server's words.
int sql_worker(const SqlLogin& login, const std::string& statement, const std::string& database,
               std::string& reason);

class SqlWorker {
public:
    SqlWorker() = default;
    ~SqlWorker();
    SqlWorker(const SqlWorker&) = delete;
    SqlWorker& operator=(const SqlWorker&) = delete;

    // Starts the statement (an earlier one is waited for first); false when
    // the thread cannot be made ("Failed to create thread. errno %d").
    bool start(const SqlLogin& login, const std::string& statement, const std::string& database);
    bool started() const { return ran_; }  // a statement was started
    // True once the statement has ended, waiting at most `milliseconds` (scaled).
    bool wait_for(int milliseconds);
    // Waits without limit and gives the exit code (check_sql).
    int check_sql();
    // Why the statement failed, once it has ended ("" after a success).
    std::string reason();

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool ran_ = false;
    bool done_ = false;
    int exit_code_ = 0;
    std::string reason_;
};

}  // namespace zov::quiex
