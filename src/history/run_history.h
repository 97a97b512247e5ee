// The history of every run of a job or an undo job, kept in an SQLite
// database (program_dir + "jobs/history.db") that survives restarts: who
// started the run, when it started and ended, how it ended and why, each
// line it ran with its times and answer, and the replicas the job made.
// The main thread writes it as a run goes; any thread may read it. A run
// that a restart finds unfinished is recorded as cut short.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zov {

struct RunRecord {
    std::int64_t id = 0;
    std::string job;         // as run: "stor1_orders" or "undo_stor1_orders"
    bool undo = false;
    std::string started_by;  // "console user NAME", "request file", ...
    std::string started_at;  // UTC, "2027-01-02T19:40:00Z"
    std::string ended_at;    // "" while it runs
    std::string result;      // "running", "complete", "failure", "cut short"
    std::string text;        // why it failed or what cut it short
    std::string replicas;    // the replica units the job made ("D7 D8")
};

// How many runs of a job ended with one result.
struct RunCount {
    std::string job, result;
    long long count = 0;
};

// The latest ended run of a job, in seconds since the epoch.
struct LastRun {
    std::string job, result;
    long long started = 0, ended = 0;
};

struct LineRecord {
    int number = 0;  // the line's number in the script
    std::string line;
    std::string started_at, ended_at;
    std::string answer;  // "" when the line answered nothing (done)
};

class RunHistory {
public:
    // Opens (and makes) the database at `path`; "" or why it cannot be used,
    // after which every call does nothing and reads find nothing.
    std::string open(const std::string& path);
    void close();
    bool is_open() const;

    // A new run, "running"; its id, 0 when nothing could be recorded.
    std::int64_t begin_run(const std::string& job, const std::string& started_by);
    void record_line(std::int64_t run, const LineRecord& line);
    void end_run(std::int64_t run, const std::string& result, const std::string& text, const std::string& replicas);
    // Every run still "running" becomes "cut short" by `reason`: at start-up,
    // no run of an earlier process can still be going.
    int cut_short_unfinished(const std::string& reason);

    // The newest runs first, of `job` (and its undo) or of every job when
    // it is "", at most `limit`.
    std::vector<RunRecord> runs(const std::string& job, int limit) const;
    bool run(std::int64_t id, RunRecord& record) const;
    std::vector<LineRecord> lines(std::int64_t run) const;
    // Ended runs counted by job and result; the latest ended run of each job.
    std::vector<RunCount> counts() const;
    std::vector<LastRun> last_runs() const;

    ~RunHistory();

private:
    struct Database;
    // Set by open and close (the main thread, before and after the readers);
    // read by every call.
    std::atomic<Database*> db_{nullptr};
};

// The process's history, opened by the server's start-up.
RunHistory& run_history();

// Who starts the next run ("request file", "console user NAME"): set by the
// caller before it runs a script, taken (and reset to "console") by the run.
void set_next_run_starter(const std::string& who);
std::string take_next_run_starter();

// The current UTC time as the history writes it.
std::string history_time_now();

}  // namespace zov
