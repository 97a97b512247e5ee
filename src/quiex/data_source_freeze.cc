#include "quiex/data_source_freeze.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/safe_file.h"
#include "quiex/filesystem_freeze.h"
#include "quiex/filesystem_of.h"
#include "quiex/quiex_run.h"
#include "quiex/sql_backend.h"
#include "quiex/sql_text.h"
#include "quiex/tool_log.h"
#include "text/text_utils.h"

namespace zov::quiex {

namespace {

int major_version(const std::string& version) { return std::atoi(version.c_str()); }

int minor_version(const std::string& version) {
    const std::size_t dot = version.find('.');
    return dot == std::string::npos ? 0 : std::atoi(version.c_str() + dot + 1);
}

bool write_text_file(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// The session that holds the freeze, on a thread of its own. The main
// thread waits for it to be frozen (or failed), asks for the thaw and
// waits for the end, each with a limit of its own.
class HeldSession {
public:
    enum class Phase { connecting, frozen, failed, done };

    HeldSession(SqlLogin login, std::string source, std::string dump_path)
        : login_(std::move(login)), source_(std::move(source)), dump_path_(std::move(dump_path)) {}

    void start() {
        thread_ = std::thread([this] { run(); });
    }

    // Waits for a phase past `from` at most the time limit of `seconds`
    // (scaled, but no shorter than the limit floor: a loaded server's freeze
    // is not a fixed wait).
    Phase wait_past(Phase from, int seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, platform::limit(std::chrono::seconds(seconds)), [&] { return phase_ != from; });
        return phase_;
    }

    void ask_for_thaw() {
        std::lock_guard<std::mutex> lock(mutex_);
        thaw_asked_ = true;
        changed_.notify_all();
    }

    void join() { thread_.join(); }
    // A session stuck in its driver cannot be joined: the process ends with it.
    void abandon() { thread_.detach(); }

    std::string reason() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reason_;
    }
    // Once frozen: the server's data directory.
    std::string data_directory() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_directory_;
    }
    // While frozen: "" as long as the session holds, else what happened when.
    std::string loss() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loss_;
    }

private:
    void run() {
        std::unique_ptr<SqlBackend> sql = make_odbc_backend();
        std::string reason;
        if (!open_session(*sql, data_source_connection(login_, source_), reason)) {
            sql->release();
            return finish(Phase::failed, reason);
        }
        const std::string dbms = sql->dbms_name(), version = sql->dbms_version();
        tool_log("Data source " + source_ + " is " + dbms + " " + version + ".");
        const DatabaseKind kind = kind_of_dbms(dbms);
        if (kind == DatabaseKind::other) {
            sql->release();
            // SQL Server goes through the driver "SQL Server", not a data source.
            return finish(Phase::failed, "data source " + source_ + " is " + dbms +
                                             ": quiex freezes PostgreSQL, MariaDB and MySQL data sources; for "
                                             "SQL Server give a database that names no data source");
        }
        const FreezePlan plan = freeze_plan(kind, version, "zov quiex " + source_);
        reason = freeze(*sql, plan);
        if (!reason.empty()) {
            thaw(*sql, plan);  // a freeze half made is undone before the session ends
            sql->release();
            return finish(Phase::failed, reason);
        }
        set_phase(Phase::frozen);
        hold(*sql, plan);
        reason = thaw(*sql, plan);
        sql->release();
        if (!reason.empty()) reason = "the thaw failed at " + clock_time(wall_clock_ms()) + " (" + reason + ")";
        finish(Phase::done, reason);
    }

    // Aria's checkpoint, asked for by a statement and written by a thread of
    // the server's: done once the log's control file in the data directory
    // has changed (it names the last checkpoint), at most checkpoint_limit_seconds.
    void checkpoint(SqlBackend& sql, const FreezePlan& plan, const std::string& directory) {
        if (plan.checkpoint.empty()) return;
        const std::string control = directory + "/aria_log_control";
        std::string before;
        const bool readable = platform::read_regular_file(control, 4096, before).empty();
        bool asked = false;
        for (const std::string& statement : plan.checkpoint) {
            tool_log("Sending checkpoint cmd: " + statement);
            std::string reason;
            if (run_statement(sql, statement, reason)) {
                asked = true;
            } else {
                tool_log("The checkpoint was refused: " + reason);
            }
        }
        if (!asked || !readable) return;
        const auto until = std::chrono::steady_clock::now() +
                           platform::limit(std::chrono::seconds(checkpoint_limit_seconds));
        for (std::string now = before; now == before; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            if (std::chrono::steady_clock::now() >= until) {
                tool_log("Aria's checkpoint was not written within " + std::to_string(checkpoint_limit_seconds) +
                         " s.");
                return;
            }
            now.clear();
            platform::read_regular_file(control, 4096, now);
        }
        tool_log("Aria's checkpoint is written.");
    }

    // The freeze, what it flushes, and the data directory's filesystem
    // written to the device: "" once all is done, else the first failure.
    std::string freeze(SqlBackend& sql, const FreezePlan& plan) {
        std::string reason;
        for (const std::string& statement : plan.freeze) {
            tool_log("Sending freeze cmd: " + statement);
            if (!run_statement(sql, statement, reason)) return reason;
        }
        for (const std::string& statement : plan.flush) {
            tool_log("Sending flush cmd: " + statement);
            if (!run_statement(sql, statement, reason)) return reason;
        }
        const std::string directory = first_value(sql, plan.data_directory, reason);
        if (directory.empty()) return "the server gave no data directory: " + reason;
        checkpoint(sql, plan, directory);
        tool_log("Writing the filesystem of the data directory " + directory + " to the device.");
        if (std::string failure = write_filesystem_to_device(directory); !failure.empty()) return failure;
        session_id_ = first_value(sql, plan.session_id, reason);
        if (session_id_.empty()) return "the server gave no session id: " + reason;
        std::lock_guard<std::mutex> lock(mutex_);
        data_directory_ = directory;
        return "";
    }

    // The first column of the first row of `query`'s answer, "" with the reason.
    static std::string first_value(SqlBackend& sql, const std::string& query, std::string& reason,
                                   bool quiet = false) {
        std::vector<std::string> row;
        if (!run_statement(sql, query, reason, &row, quiet)) return "";
        if (row.empty() || row[0].empty()) reason = query + " gave no row";
        return row.empty() ? "" : row[0];
    }

    // Until the thaw is asked for: once a second the session is asked for
    // its id. No answer, or another session's (a driver that reconnected),
    // is the freeze lost; the session is not asked again.
    void hold(SqlBackend& sql, const FreezePlan& plan) {
        const auto second = platform::scaled(std::chrono::seconds(1));
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_for(lock, second, [this] { return thaw_asked_; })) return;
            }
            if (std::string loss = session_loss(sql, plan); !loss.empty()) {
                tool_log(loss);
                std::unique_lock<std::mutex> lock(mutex_);
                loss_ = loss;
                changed_.wait(lock, [this] { return thaw_asked_; });
                return;
            }
        }
    }

    // "" while the session is the one that froze, else what happened when.
    std::string session_loss(SqlBackend& sql, const FreezePlan& plan) const {
        std::string reason;
        const std::string id = first_value(sql, plan.session_id, reason, true);
        if (id == session_id_) return "";
        if (!id.empty()) reason = "the driver reconnected as another session";
        return "the database session ended at " + clock_time(wall_clock_ms()) + " (" + reason + ")";
    }

    // Every thaw statement, whatever the one before did; the first failure.
    std::string thaw(SqlBackend& sql, const FreezePlan& plan) {
        std::string first_failure;
        for (const std::string& statement : plan.thaw) {
            tool_log("Sending thaw cmd: " + statement);
            std::string reason;
            std::vector<std::string> row;
            if (!run_statement(sql, statement, reason, &row)) {
                if (first_failure.empty()) first_failure = reason;
                continue;
            }
            if (plan.keeps_label && &statement == &plan.thaw.back()) {
                if (std::string failure = keep_label(row); first_failure.empty()) first_failure = failure;
            }
        }
        return first_failure;
    }

    // The label (and tablespace map) of the backup, for the copy's data directory.
    std::string keep_label(const std::vector<std::string>& row) {
        if (row.empty() || row[0].empty()) return "the server gave no backup label";
        if (!write_text_file(dump_path_, row[0])) return "cannot write the backup label to " + dump_path_;
        tool_log("Backup label written to " + dump_path_);
        if (row.size() > 1 && !row[1].empty() && !write_text_file(dump_path_ + ".tablespace_map", row[1])) {
            return "cannot write the tablespace map to " + dump_path_ + ".tablespace_map";
        }
        return "";
    }

    void set_phase(Phase phase) {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_ = phase;
        changed_.notify_all();
    }

    void finish(Phase phase, const std::string& reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_ = phase;
        reason_ = reason;
        changed_.notify_all();
    }

    const SqlLogin login_;
    const std::string source_;
    const std::string dump_path_;
    std::string session_id_;  // the worker's own
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::connecting;
    bool thaw_asked_ = false;
    std::string reason_;
    std::string data_directory_;
    std::string loss_;
};

// The freeze did not come within its limit: the reason for the service,
// and the process ends, which ends the session and with it the server's freeze.
[[noreturn]] void end_stuck_freeze(HeldSession& session, const std::string& reason) {
    tool_log(reason);
    write_failure(reason);
    delete_file("quiex.run");
    session.abandon();
    std::fflush(nullptr);
    std::_Exit(failure_exit_code);
}

// The thaw did not end within its limit: the freeze is lost, and the
// process ends with its session.
[[noreturn]] void end_stuck_thaw(HeldSession& session, FreezeHold& hold, const std::string& reason) {
    tool_log(reason);
    hold.lose(reason);
    session.abandon();
    std::fflush(nullptr);
    std::_Exit(freeze_not_held_exit_code);
}

// With the filesystem too: the data directory's filesystem is frozen once
// the database is. "" once frozen, else why not; `what` names the whole freeze.
std::string freeze_filesystem_of(const std::string& directory, FilesystemFreeze& filesystem, std::string& what) {
    const std::string mount_point = mount_point_of(directory);
    std::string failure;
    if (mount_point.empty()) {
        failure = "cannot find the filesystem of the data directory " + directory;
    } else if (std::string refusal = freeze_refusal(mount_point); !refusal.empty()) {
        failure = "the data directory " + directory + " is on a filesystem quiex does not freeze: " + refusal;
    } else {
        failure = filesystem.freeze(mount_point);  // it logs its own failure
        if (failure.empty()) what += " and filesystem " + mount_point;
        return failure;
    }
    tool_log(failure);
    return failure;
}

// The thaw once the hold is over: the filesystem first (the database's
// writes go on), then the database. The first failure, "" when none.
std::string thaw_both(HeldSession& session, FilesystemFreeze* filesystem, FreezeHold& hold, const std::string& source) {
    const std::string filesystem_thaw = filesystem != nullptr ? filesystem->thaw() : "";
    session.ask_for_thaw();
    if (session.wait_past(HeldSession::Phase::frozen, thaw_limit_seconds) == HeldSession::Phase::frozen) {
        end_stuck_thaw(session, hold, "data source " + source + " did not thaw within " +
                                          std::to_string(thaw_limit_seconds) + " s: its session is ended");
    }
    session.join();
    const std::string database_thaw = session.reason();
    tool_log(database_thaw.empty() ? "\nThe SQL command executed successfully." : "\nThe SQL command failed.");
    return filesystem_thaw.empty() ? database_thaw : filesystem_thaw;
}

}  // namespace

DatabaseKind kind_of_dbms(const std::string& dbms_name) {
    std::string name = dbms_name;
    to_lower(name);
    if (name.find("postgres") != std::string::npos) return DatabaseKind::postgresql;
    if (name.find("mariadb") != std::string::npos) return DatabaseKind::mariadb;
    if (name.find("mysql") != std::string::npos) return DatabaseKind::mysql;
    return DatabaseKind::other;
}

FreezePlan freeze_plan(DatabaseKind kind, const std::string& version, const std::string& label) {
    FreezePlan plan;
    switch (kind) {
        case DatabaseKind::postgresql: {
            // The backup mode lets writers go on. A split copy of the unit
            // holds pg_wal as it was at the split, and opens as after a crash
            // (without the label, which would ask for the WAL up to the
            // backup's end); the label is kept for a copy made by other
            // means. Archived WAL is not waited for.
            const bool named_backup = major_version(version) == 0 || major_version(version) >= 15;
            // The name shows the session's owner in pg_stat_activity.
            plan.freeze = {"SET application_name = " + sql_string_literal(label), "SET statement_timeout = 30000",
                           named_backup ? "SELECT pg_backup_start(" + sql_string_literal(label) + ", true)"
                                        : "SELECT pg_start_backup(" + sql_string_literal(label) + ", true, false)"};
            plan.thaw = {named_backup ? "SELECT labelfile, spcmapfile FROM pg_backup_stop(false)"
                                      : "SELECT labelfile, spcmapfile FROM pg_stop_backup(false)"};
            plan.keeps_label = true;
            // The backup's checkpoint has written the files (their sync is
            // quiex's, as the server may run without fsync).
            plan.data_directory = "SHOW data_directory";
            plan.session_id = "SELECT pg_backend_pid()";
            break;
        }
        case DatabaseKind::mariadb: {
            // Up to BLOCK_COMMIT: no table changes, no commit, until the end.
            // The stages flush MyISAM and Aria tables only as far as the page
            // cache, and leave open the ones in use: FLUSH TABLES, which
            // the stages allow, closes every table, and FLUSH ENGINE LOGS
            // writes InnoDB's log buffer; both kept out of the binary log
            // (LOCAL), whose lock BLOCK_COMMIT holds.
            const int major = major_version(version);
            const bool stages = major == 0 || major > 10 || (major == 10 && minor_version(version) >= 4);
            if (stages) {
                plan.freeze = {"SET SESSION lock_wait_timeout = 30", "BACKUP STAGE START", "BACKUP STAGE FLUSH",
                               "BACKUP STAGE BLOCK_DDL", "BACKUP STAGE BLOCK_COMMIT"};
                plan.flush = {"FLUSH LOCAL TABLES", "FLUSH LOCAL ENGINE LOGS"};
                // Setting the interval has Aria write a checkpoint at once.
                plan.checkpoint = {"SET GLOBAL aria_checkpoint_interval = @@GLOBAL.aria_checkpoint_interval"};
                plan.thaw = {"BACKUP STAGE END"};
                plan.data_directory = "SELECT @@datadir";
                plan.session_id = "SELECT CONNECTION_ID()";
                break;
            }
            [[fallthrough]];
        }
        case DatabaseKind::mysql:
            // The read lock closes every table itself.
            plan.freeze = {"SET SESSION lock_wait_timeout = 30", "FLUSH TABLES WITH READ LOCK"};
            plan.flush = {"FLUSH LOCAL ENGINE LOGS"};
            plan.thaw = {"UNLOCK TABLES"};
            plan.data_directory = "SELECT @@datadir";
            plan.session_id = "SELECT CONNECTION_ID()";
            break;
        case DatabaseKind::other:
            break;
    }
    return plan;
}

std::string data_source_connection(const SqlLogin& login, const std::string& source) {
    std::string text = "DSN=" + connection_value(source);
    if (!login.trusted) text += ";UID=" + connection_value(login.user) + ";PWD=" + connection_value(login.password);
    return text;
}

HoldResult hold_data_source_freeze(const SqlLogin& login, const std::string& source, const std::string& dump_path,
                                   bool with_filesystem) {
    FreezeHold hold;
    FilesystemFreeze filesystem;
    if (with_filesystem) {
        // Before the session's thread: the guardian is a fork of this process.
        if (std::string failure = filesystem.start_guardian(hold.limit_seconds()); !failure.empty()) return {failure};
    }
    tool_log("Connecting to data source " + source + "...");
    HeldSession session(login, source, dump_path);
    session.start();
    using Phase = HeldSession::Phase;
    const Phase reached = session.wait_past(Phase::connecting, freeze_made_limit_seconds);
    if (reached == Phase::connecting) {
        end_stuck_freeze(session, "data source " + source + " did not freeze within " +
                                      std::to_string(freeze_made_limit_seconds) + " s");
    }
    if (reached == Phase::failed) {
        session.join();
        tool_log("\nThe SQL command failed.");
        return {session.reason()};
    }
    tool_log("Data source " + source + " is frozen.");
    std::string what = "data source " + source;
    if (with_filesystem) {
        if (std::string failure = freeze_filesystem_of(session.data_directory(), filesystem, what); !failure.empty()) {
            session.ask_for_thaw();
            if (session.wait_past(Phase::frozen, thaw_limit_seconds) == Phase::frozen) end_stuck_freeze(session, failure);
            session.join();
            return {failure};
        }
    }
    hold.made(what);
    hold.wait_for_resume([&] { return session.loss(); });
    return {"", !hold.end(thaw_both(session, with_filesystem ? &filesystem : nullptr, hold, source))};
}

}  // namespace zov::quiex
