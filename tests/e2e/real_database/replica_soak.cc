#include "replica_soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "application_host.h"
#include "fault_stand.h"
#include "linux_stand.h"
#include "freeze_window.h"

namespace zov::faults {

namespace {

namespace fs = std::filesystem;
using test::ServerKind;

const std::string complete = "Job complete!\n";
const std::map<std::string, std::string> pg_password = {{"PGPASSWORD", "secret"}};

// Debian's wrappers in /usr/bin look for a cluster of their own: the tools
// themselves.
std::string postgres_tool(const std::string& name) { return "/usr/lib/postgresql/15/bin/" + name; }

long long micros_now() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The last lines of a server's log, for a fault's report.
std::string tail_of(const std::string& text, std::size_t lines = 4) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string tail;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) tail += all[i] + " ";
    return tail;
}

// The application's load beside the numbered writer: pgbench with a
// CHECKPOINT loop, or InnoDB writes from many sessions (over 50000 rows, so
// that the unit does not fill up over a soak).
class Load {
public:
    Load(test::DatabaseServer& server, const SoakScale& scale, const std::string& dir)
        : server_(server), scale_(scale), dir_(dir) {}
    ~Load() { stop(); }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    std::string start() {
        const std::string port = std::to_string(server_.port());
        if (server_.kind() == ServerKind::postgresql) {
            std::string output;
            if (test::run_program({postgres_tool("pgbench"), "-i", "-q", "-s", std::to_string(scale_.pgbench_scale),
                                   "-h", "127.0.0.1", "-p", port, "-U", "zov", "sales"},
                                  &output, pg_password) != 0) {
                return "pgbench -i: " + output;
            }
            load_ = std::make_unique<test::Process>(
                std::vector<std::string>{postgres_tool("pgbench"), "-n", "-c", std::to_string(scale_.clients), "-j",
                                         "2", "-T", "86400", "-h", "127.0.0.1", "-p", port, "-U", "zov", "sales"},
                pg_password, dir_ + "/pgbench.log");
            // A process of its own: a thread that started programs would race
            // with the stand's changes to the environment.
            const double every = scale_.checkpoint_every_ms / 1000.0;
            checkpoints_ = std::make_unique<test::Process>(
                std::vector<std::string>{"/bin/sh", "-c",
                                         "while /usr/bin/psql -X -q -h 127.0.0.1 -p " + port +
                                             " -U zov -d sales -c CHECKPOINT; do sleep " + std::to_string(every) +
                                             "; done"},
                pg_password, dir_ + "/checkpoints.log");
        } else {
            load_ = std::make_unique<test::Process>(
                std::vector<std::string>{
                    "/usr/bin/mariadb-slap", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-uzov", "-psecret",
                    "--concurrency=" + std::to_string(scale_.clients), "--iterations=1",
                    "--number-of-queries=1000000000", "--create-schema=loadgen",
                    "--create=CREATE TABLE t (id BIGINT AUTO_INCREMENT PRIMARY KEY, "
                    "v VARCHAR(200)) ENGINE=InnoDB",
                    "--query=REPLACE INTO t (id, v) VALUES (FLOOR(1 + RAND() * 50000), REPEAT('x', 200))"},
                std::map<std::string, std::string>{}, dir_ + "/slap.log");
        }
        if (!test::eventually([&] { return !load_->running() || load_started(); })) return "the load never wrote";
        return load_->running() ? "" : "the load ended: " + test::read_file(dir_ + "/" + log_name());
    }

    void stop() {
        checkpoints_.reset();
        load_.reset();
    }

private:
    std::string log_name() const { return server_.kind() == ServerKind::postgresql ? "pgbench.log" : "slap.log"; }
    bool load_started() const {
        const std::string sql = server_.kind() == ServerKind::postgresql ? "SELECT count(*) > 0 FROM pgbench_history"
                                                                         : "SELECT count(*) > 0 FROM loadgen.t";
        const std::string answer = server_.query(sql);
        return answer == "t\n" || answer == "1\n";
    }

    test::DatabaseServer& server_;
    SoakScale scale_;
    std::string dir_;
    std::unique_ptr<test::Process> load_;
    std::unique_ptr<test::Process> checkpoints_;
};

class Soak {
public:
    Soak(const SoakCase& soak_case, const SoakScale& scale) : case_(soak_case), scale_(scale) {}
    ~Soak() {
        load_.reset();
        if (app_) app_->stop();
        hosts_.release();
    }

    SoakReport run() {
        if (std::string trouble = start(); !trouble.empty()) {
            report_.trouble = trouble;
            return report_;
        }
        for (int run = 1; run <= scale_.runs; ++run) {
            if (!one_run(run)) break;
        }
        return report_;
    }

private:
    bool postgresql() const { return case_.kind == ServerKind::postgresql; }
    JobSpec spec() const { return {"soak", "D5", "clone", "E:", case_.quiesce != Quiesce::none}; }

    std::string start() {
        if (std::string missing = LinuxStand::missing(); !missing.empty()) return missing;
        if (std::string trouble = hosts_.start(); !trouble.empty()) return trouble;
        app_ = std::make_unique<ApplicationHost>(
            hosts_, case_.kind,
            ApplicationOptions{
                .disk_blocks = scale_.disk_blocks, .data_checksums = postgresql(), .sync_after_setup = true});
        if (std::string trouble = app_->start(); !trouble.empty()) return trouble;
        load_ = std::make_unique<Load>(app_->server(), scale_, hosts_.here);
        if (std::string trouble = load_->start(); !trouble.empty()) return trouble;
        if (std::string trouble = await_first_aria_checkpoint(); !trouble.empty()) return trouble;
        std::string pre, post;
        if (case_.quiesce == Quiesce::database) pre = "./quiex SUSPEND2000 zov - Sales";
        if (case_.quiesce == Quiesce::filesystem) pre = "./quiex SUSPENDFS " + app_->mount_point();
        if (case_.quiesce == Quiesce::both) pre = "./quiex SUSPENDDBFS zov - Sales";
        if (!pre.empty()) post = "./quiex RESUME2000";
        return hosts_.save("soak", "D5", "E:", pre, post);
    }

    // MariaDB recovers Aria tables made before its first Aria checkpoint
    // (aria_checkpoint_interval after the start, 30 s) short in a copy, frozen
    // and flushed or not: the soak's jobs come after it, as a site's do.
    std::string await_first_aria_checkpoint() {
        if (postgresql()) return "";
        const auto uptime = [&] {
            return std::atoi(app_->server()
                                 .query("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                        "WHERE VARIABLE_NAME = 'UPTIME'")
                                 .c_str());
        };
        const int interval = std::atoi(app_->server().query("SELECT @@aria_checkpoint_interval").c_str());
        if (test::eventually([&] { return uptime() > interval + 2; }, std::chrono::seconds(interval + 120))) return "";
        return "the MariaDB server's uptime never passed aria_checkpoint_interval";
    }

    // MyISAM and Aria tables made right before the job, which only a freeze
    // that flushes brings to the disk in time.
    void make_fresh_tables(int run) {
        if (postgresql()) return;
        fresh_ = {"sales.my_" + std::to_string(run), "sales.aria_" + std::to_string(run)};
        app_->server().query("CREATE TABLE " + fresh_[0] +
                             " ENGINE=MyISAM SELECT n FROM written ORDER BY n LIMIT 1000");
        app_->server().query("CREATE TABLE " + fresh_[1] + " ENGINE=Aria SELECT n FROM written ORDER BY n LIMIT 1000");
        fresh_rows_ = app_->server().query("SELECT count(*) FROM " + fresh_[0]);
    }

    bool one_run(int run) {
        ++report_.runs;
        make_fresh_tables(run);
        const long long begun = micros_now();
        const std::string status = stand().run("script " + spec().job());
        const long long ended = micros_now();
        const std::string label = "run " + std::to_string(run) + ": ";
        if (status != complete) {
            ++report_.failed;
            report_.faults.push_back(label + "the job ended " + tail_of(status, 1));
        } else {
            const FreezeWindow w = window(begun, ended);
            note_times(w, begun, ended);
            unsafe_.clear();
            std::vector<std::string> faults = check_replica(w);
            if (!faults.empty()) {
                ++report_.torn;
                for (const std::string& fault : faults) report_.faults.push_back(label + fault);
            }
            if (!unsafe_.empty()) {
                ++report_.unsafe;
                report_.faults.push_back(
                    label + "not crash-safe: " + unsafe_.front() +
                    (unsafe_.size() > 1 ? " and " + std::to_string(unsafe_.size() - 1) + " more" : ""));
            }
        }
        const long long checked = micros_now();
        const std::string undo = stand().run("script undo_" + spec().job());
        if (std::getenv("ZOV_SOAK_TRACE") != nullptr) {
            const fs::space_info space = fs::space(app_->mount_point());
            std::fprintf(stderr,
                         "%s job %.1f s (writer stalled up to %.3f s), check %.1f s, undo %.1f s, %lld MiB free\n",
                         label.c_str(), (ended - begun) / 1e6, run_stall_s_, (checked - ended) / 1e6,
                         (micros_now() - checked) / 1e6, static_cast<long long>(space.available >> 20));
        }
        if (undo != complete) {
            report_.faults.push_back(label + "the undo ended " + tail_of(undo, 1) + ": the soak stops");
            return false;
        }
        return true;
    }

    FaultStand& stand() { return hosts_.stand; }

    FreezeWindow window(long long begun, long long ended) const {
        if (case_.quiesce == Quiesce::none) return {begun, ended};
        if (case_.quiesce == Quiesce::filesystem) {
            return filesystem_freeze_window(test::read_file(hosts_.stand.app->installation().bin() + "quiex.log"));
        }
        return database_freeze_window(app_->server(), begun);
    }

    void note_times(const FreezeWindow& w, long long begun, long long ended) {
        if (case_.quiesce != Quiesce::none && w.frozen > 0 && w.resumed > w.frozen) {
            report_.longest_freeze_s = std::max(report_.longest_freeze_s, (w.resumed - w.frozen) / 1e6);
        }
        const std::vector<test::Commit> record = app_->writer().record();
        run_stall_s_ = longest_gap(record, begun, ended);
        report_.longest_stall_s = std::max(report_.longest_stall_s, run_stall_s_);
        // The same span of time right before the job: what the load alone costs the writer.
        report_.longest_stall_between_s =
            std::max(report_.longest_stall_between_s, longest_gap(record, 2 * begun - ended, begun));
    }

    // The longest wait between two commits that came back within [from, to].
    static double longest_gap(const std::vector<test::Commit>& record, long long from, long long to) {
        double longest = 0;
        for (std::size_t i = 1; i < record.size(); ++i) {
            if (record[i].returned < from || record[i - 1].returned > to) continue;
            longest = std::max(longest, (record[i].returned - record[i - 1].returned) / 1e6);
        }
        return longest;
    }

    // What is wrong with the replica under E:, opened on a copy; none when it is
    // whole.
    std::vector<std::string> check_replica(const FreezeWindow& w) {
        std::vector<std::string> faults;
        const std::string copy = hosts_.here + "/replica";
        fs::remove_all(copy);
        std::string output;
        if (test::run_program({"/bin/cp", "-a", hosts_.letter_path("E") + "/db", copy}, &output) != 0) {
            return {"the replica cannot be copied: " + output};
        }
        {
            test::DatabaseServer server(case_.kind, copy, test::ServerOptions{.existing = true});
            if (std::string trouble = server.start(); !trouble.empty()) {
                faults.push_back("does not open: " + tail_of(trouble));
            } else {
                check_log(server.log(), faults);
                check_rows(server.rows(), w, faults);
                if (postgresql()) {
                    check_postgresql(server, faults);
                } else {
                    check_mariadb(server, faults, unsafe_);
                }
                if (std::getenv("ZOV_SOAK_TRACE") != nullptr && !(faults.empty() && unsafe_.empty())) {
                    std::fprintf(stderr, "--- the copy's log:\n%s\n--- quiex.log:\n%s\n", server.log().c_str(),
                                 test::read_file(hosts_.stand.app->installation().bin() + "quiex.log").c_str());
                }
            }
        }
        if (postgresql() && faults.empty()) check_checksums(copy, faults);
        fs::remove_all(copy);
        return faults;
    }

    static void check_log(const std::string& log, std::vector<std::string>& faults) {
        for (const char* sign : {"PANIC", "[ERROR] InnoDB", "Corrupt", "crashed", "invalid page"}) {
            if (log.find(sign) != std::string::npos) faults.push_back("its log says " + std::string(sign));
        }
    }

    // Every row committed before the freeze and none sent after the resume.
    void check_rows(const std::pair<long long, long long>& rows, const FreezeWindow& w,
                    std::vector<std::string>& faults) {
        const auto [count, highest] = rows;
        if (count != highest)
            faults.push_back("rows missing below the highest: " + std::to_string(count) + " of " +
                             std::to_string(highest));
        const CommitsAround around = commits_around(app_->writer().record(), w);
        if (highest < around.last_before) faults.push_back("lacks committed row " + std::to_string(around.last_before));
        if (highest >= around.first_after) {
            faults.push_back("holds row " + std::to_string(highest) + " sent after the resume");
        }
    }

    void check_postgresql(test::DatabaseServer& server, std::vector<std::string>& faults) {
        std::string output;
        if (test::run_program({postgres_tool("pg_amcheck"), "--heapallindexed", "--parent-check", "--install-missing",
                               "-h", "127.0.0.1", "-p", std::to_string(server.port()), "-U", "zov", "sales"},
                              &output, pg_password) != 0) {
            faults.push_back("pg_amcheck: " + tail_of(output, 3));
        }
        // pgbench's balances and its history agree in every committed state.
        const std::string sums = server.query(
            "SELECT (SELECT sum(abalance) FROM pgbench_accounts) = "
            "(SELECT coalesce(sum(delta), 0) FROM pgbench_history) "
            "AND (SELECT sum(bbalance) FROM pgbench_branches) = "
            "(SELECT coalesce(sum(delta), 0) FROM pgbench_history) "
            "AND (SELECT sum(tbalance) FROM pgbench_tellers) = "
            "(SELECT coalesce(sum(delta), 0) FROM pgbench_history)");
        if (sums != "t\n") faults.push_back("pgbench's balances disagree with its history: " + tail_of(sums, 1));
    }

    // MyISAM and Aria are not crash-safe: without a freeze that flushes them,
    // a replica holds them as a power cut would leave them, and their damage
    // goes to `unsafe` rather than tearing the replica.
    void check_mariadb(test::DatabaseServer& server, std::vector<std::string>& faults,
                       std::vector<std::string>& unsafe) {
        std::string output;
        test::run_program({"/usr/bin/mariadb-check", "--no-defaults", "--extended", "--all-databases", "-h",
                           "127.0.0.1", "-P", std::to_string(server.port()), "-uzov", "-psecret"},
                          &output);
        std::istringstream lines(output);
        std::string table;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(':') == std::string::npos) {
                table = line.substr(0, line.find(' '));
                continue;
            }
            if (line.rfind("error", 0) != 0 && line.find("Corrupt") == std::string::npos &&
                line.find("crashed") == std::string::npos) {
                continue;
            }
            const std::string fault = "mariadb-check: " + table + ": " + line;
            (not_crash_safe(table) ? unsafe : faults).push_back(fault);
        }
        for (const std::string& table : fresh_) {
            const std::string rows = server.query("SELECT count(*) FROM " + table);
            if (rows != fresh_rows_) {
                (not_crash_safe(table) ? unsafe : faults).push_back(table + " holds " + tail_of(rows, 1) + " rows");
            }
        }
    }

    // Fresh tables whose damage is counted apart: MyISAM ones when the
    // database did not flush them before the split (a filesystem's freeze
    // writes only what the kernel holds), and Aria ones always, since a
    // copy recovers those made since Aria's last checkpoint from its log,
    // and they came back short even from a flushed freeze.
    bool not_crash_safe(const std::string& table) const {
        if (table.rfind("sales.aria_", 0) == 0) return true;
        return (case_.quiesce == Quiesce::none || case_.quiesce == Quiesce::filesystem) &&
               table.rfind("sales.my_", 0) == 0;
    }

    // pg_checksums reads a cluster that was shut down cleanly: the copy
    // after its recovery, the server above stopped.
    static void check_checksums(const std::string& copy, std::vector<std::string>& faults) {
        std::string output;
        std::vector<std::string> argv = {postgres_tool("pg_checksums"), "--check", "-D", copy + "/data"};
        if (::geteuid() == 0)
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        if (test::run_program(argv, &output) != 0) faults.push_back("pg_checksums: " + tail_of(output, 3));
    }

    SoakCase case_;
    SoakScale scale_;
    LinuxStand hosts_;
    std::unique_ptr<ApplicationHost> app_;
    std::unique_ptr<Load> load_;
    std::vector<std::string> fresh_;
    std::string fresh_rows_;
    std::vector<std::string> unsafe_;
    double run_stall_s_ = 0;  // this run's damage to tables that are not crash-safe
    SoakReport report_;
};

}  // namespace

SoakReport run_soak(const SoakCase& soak_case, const SoakScale& scale) { return Soak(soak_case, scale).run(); }

std::string soak_summary(const SoakCase& c, const SoakReport& r) {
    if (!r.trouble.empty()) return c.name + ": not measured: " + r.trouble;
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s: torn %d/%d, failed jobs %d, freeze up to %.3f s, writer stalled up to %.3f s during a job "
                  "(%.3f s before one)",
                  c.name.c_str(), r.torn, r.runs, r.failed, r.longest_freeze_s, r.longest_stall_s,
                  r.longest_stall_between_s);
    std::string summary = text;
    if (r.unsafe > 0) {
        summary += ", fresh MyISAM or Aria tables damaged in " + std::to_string(r.unsafe) + "/" +
                   std::to_string(r.runs) + " (not crash-safe)";
    }
    return summary;
}

}  // namespace zov::faults
