#include "history/run_history.h"

#include <sqlite3.h>

#include <ctime>
#include <mutex>

namespace zov {

namespace {

// What one run or line may hold: enough for any answer a line gets, and a
// bound on what an endless answer can make of the database.
constexpr std::size_t longest_text = 4000;
// The history keeps this many runs; older ones go with their lines.
constexpr int kept_runs = 5000;

const char* const schema =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS runs ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, job TEXT NOT NULL, undo INTEGER NOT NULL,"
    "  started_by TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT NOT NULL DEFAULT '',"
    "  result TEXT NOT NULL, text TEXT NOT NULL DEFAULT '', replicas TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS lines ("
    "  run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE, number INTEGER NOT NULL,"
    "  line TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT NOT NULL, answer TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS lines_of_run ON lines(run);";

std::string bounded(const std::string& text) { return text.size() > longest_text ? text.substr(0, longest_text) : text; }

// One prepared statement, finalized at the end of its scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return statement_ != nullptr; }
    Statement& text(int index, const std::string& value) {
        const std::string kept = bounded(value);
        sqlite3_bind_text(statement_, index, kept.data(), static_cast<int>(kept.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& number(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    bool step() { return ok() && sqlite3_step(statement_) == SQLITE_ROW; }
    bool run() {
        if (!ok()) return false;
        const int result = sqlite3_step(statement_);
        return result == SQLITE_DONE || result == SQLITE_ROW;
    }
    std::string column_text(int index) const {
        const unsigned char* value = sqlite3_column_text(statement_, index);
        return value == nullptr ? "" : reinterpret_cast<const char*>(value);
    }
    std::int64_t column_number(int index) const { return sqlite3_column_int64(statement_, index); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

const char* const run_columns = "SELECT id, job, undo, started_by, started_at, ended_at, result, text, replicas FROM runs ";

RunRecord read_run(const Statement& row) {
    RunRecord record;
    record.id = row.column_number(0);
    record.job = row.column_text(1);
    record.undo = row.column_number(2) != 0;
    record.started_by = row.column_text(3);
    record.started_at = row.column_text(4);
    record.ended_at = row.column_text(5);
    record.result = row.column_text(6);
    record.text = row.column_text(7);
    record.replicas = row.column_text(8);
    return record;
}

std::mutex starter_mutex;
std::string next_starter = "console";

}  // namespace

struct RunHistory::Database {
    sqlite3* handle = nullptr;
    mutable std::mutex mutex;
};

RunHistory::~RunHistory() { close(); }

std::string RunHistory::open(const std::string& path) {
    close();
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        const std::string error = "cannot open the run history " + path + ": " + sqlite3_errmsg(handle);
        sqlite3_close(handle);
        return error;
    }
    sqlite3_busy_timeout(handle, 5000);
    char* message = nullptr;
    if (sqlite3_exec(handle, schema, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string error = "cannot use the run history " + path + ": " + (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(handle);
        return error;
    }
    Database* db = new Database;
    db->handle = handle;
    db_.store(db, std::memory_order_release);
    return "";
}

void RunHistory::close() {
    Database* db = db_.exchange(nullptr, std::memory_order_acq_rel);
    if (db == nullptr) return;
    sqlite3_close(db->handle);
    delete db;
}

bool RunHistory::is_open() const { return db_.load(std::memory_order_acquire) != nullptr; }

std::int64_t RunHistory::begin_run(const std::string& job, const std::string& started_by) {
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr) return 0;
    std::lock_guard<std::mutex> lock(db->mutex);
    const bool undo = job.rfind("undo_", 0) == 0;
    Statement insert(db->handle,
                     "INSERT INTO runs (job, undo, started_by, started_at, result) VALUES (?, ?, ?, ?, 'running')");
    if (!insert.text(1, job).number(2, undo ? 1 : 0).text(3, started_by).text(4, history_time_now()).run()) return 0;
    const std::int64_t id = sqlite3_last_insert_rowid(db->handle);
    Statement trim(db->handle, "DELETE FROM runs WHERE id <= ?");
    trim.number(1, id - kept_runs).run();
    return id;
}

void RunHistory::record_line(std::int64_t run, const LineRecord& line) {
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr || run == 0) return;
    std::lock_guard<std::mutex> lock(db->mutex);
    Statement insert(db->handle,
                     "INSERT INTO lines (run, number, line, started_at, ended_at, answer) VALUES (?, ?, ?, ?, ?, ?)");
    insert.number(1, run).number(2, line.number).text(3, line.line).text(4, line.started_at);
    insert.text(5, line.ended_at).text(6, line.answer).run();
}

void RunHistory::end_run(std::int64_t run, const std::string& result, const std::string& text,
                         const std::string& replicas) {
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr || run == 0) return;
    std::lock_guard<std::mutex> lock(db->mutex);
    Statement update(db->handle, "UPDATE runs SET ended_at = ?, result = ?, text = ?, replicas = ? WHERE id = ?");
    update.text(1, history_time_now()).text(2, result).text(3, text).text(4, replicas).number(5, run).run();
}

int RunHistory::cut_short_unfinished(const std::string& reason) {
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr) return 0;
    std::lock_guard<std::mutex> lock(db->mutex);
    Statement update(db->handle,
                     "UPDATE runs SET ended_at = ?, result = 'cut short', text = ? WHERE result = 'running'");
    if (!update.text(1, history_time_now()).text(2, reason).run()) return 0;
    return sqlite3_changes(db->handle);
}

std::vector<RunRecord> RunHistory::runs(const std::string& job, int limit) const {
    std::vector<RunRecord> found;
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr) return found;
    std::lock_guard<std::mutex> lock(db->mutex);
    const std::string sql = std::string(run_columns) +
                            (job.empty() ? "" : "WHERE lower(job) IN (lower(?1), 'undo_' || lower(?1)) ") +
                            "ORDER BY id DESC LIMIT ?2";
    Statement query(db->handle, sql.c_str());
    if (!job.empty()) query.text(1, job);
    query.number(2, limit);
    while (query.step()) found.push_back(read_run(query));
    return found;
}

bool RunHistory::run(std::int64_t id, RunRecord& record) const {
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr) return false;
    std::lock_guard<std::mutex> lock(db->mutex);
    Statement query(db->handle, (std::string(run_columns) + "WHERE id = ?").c_str());
    query.number(1, id);
    if (!query.step()) return false;
    record = read_run(query);
    return true;
}

std::vector<LineRecord> RunHistory::lines(std::int64_t run) const {
    std::vector<LineRecord> found;
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr) return found;
    std::lock_guard<std::mutex> lock(db->mutex);
    Statement query(db->handle,
                    "SELECT number, line, started_at, ended_at, answer FROM lines WHERE run = ? ORDER BY rowid");
    query.number(1, run);
    while (query.step()) {
        LineRecord line;
        line.number = static_cast<int>(query.column_number(0));
        line.line = query.column_text(1);
        line.started_at = query.column_text(2);
        line.ended_at = query.column_text(3);
        line.answer = query.column_text(4);
        found.push_back(line);
    }
    return found;
}

std::vector<RunCount> RunHistory::counts() const {
    std::vector<RunCount> found;
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr) return found;
    std::lock_guard<std::mutex> lock(db->mutex);
    Statement query(db->handle,
                    "SELECT job, result, count(*) FROM runs WHERE result != 'running' GROUP BY job, result "
                    "ORDER BY job, result");
    while (query.step()) found.push_back({query.column_text(0), query.column_text(1), query.column_number(2)});
    return found;
}

std::vector<LastRun> RunHistory::last_runs() const {
    std::vector<LastRun> found;
    Database* db = db_.load(std::memory_order_acquire);
    if (db == nullptr) return found;
    std::lock_guard<std::mutex> lock(db->mutex);
    Statement query(db->handle,
                    "SELECT job, result, CAST(strftime('%s', started_at) AS INTEGER), "
                    "CAST(strftime('%s', ended_at) AS INTEGER) FROM runs WHERE id IN "
                    "(SELECT max(id) FROM runs WHERE result != 'running' GROUP BY job) ORDER BY job");
    while (query.step()) {
        found.push_back({query.column_text(0), query.column_text(1), query.column_number(2), query.column_number(3)});
    }
    return found;
}

RunHistory& run_history() {
    static RunHistory history;
    return history;
}

void set_next_run_starter(const std::string& who) {
    std::lock_guard<std::mutex> lock(starter_mutex);
    next_starter = who;
}

std::string take_next_run_starter() {
    std::lock_guard<std::mutex> lock(starter_mutex);
    std::string who = next_starter;
    next_starter = "console";
    return who;
}

std::string history_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace zov
