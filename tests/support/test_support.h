// Helpers for tests: temporary directories, files, child processes and
// installations of the built programs. Everything a test makes lives under
// its own temporary directory, so tests can run in parallel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zov::test {

// How long a test waits for an event before it calls it missing: the one
// limit of every wait below, generous (60 s, ZOV_TEST_PATIENCE_SECONDS
// overrides it) because a passing test never waits it out, while a loaded
// machine or a sanitizer build may take many times the usual time.
std::chrono::milliseconds patience();

// The shortest real time of the system's time limits in tests (handshakes,
// connects, replies; ZOV_LIMIT_FLOOR_MS for the programs a test starts and
// for this process): fixed waits shrink with the test's time scale, a limit
// that a loaded machine must meet shrinks no further than this.
constexpr std::chrono::milliseconds limit_floor{2000};

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);  // "" when missing
bool file_exists(const std::string& path);

// The built program `name` (zov, sansim, ...) in the build tree.
std::string built_program(const std::string& name);

// An installation laid out as `make install` does: HOME/bin/ with copies of
// the named programs (copies, so each derives its own directories from its
// path), HOME/bin/jobs/, HOME/log/ and HOME/html/.
class Installation {
public:
    explicit Installation(const std::string& home, const std::vector<std::string>& programs = {"zov"});
    const std::string& home() const { return home_; }
    std::string bin() const { return home_ + "/bin/"; }
    std::string program(const std::string& name) const { return bin() + name; }
    void write_ini(const std::string& content) const;
    // bin/zov.key with `key` on one line, readable by its owner only (the
    // mode the service insists on): nodes that share a key trust each other.
    void write_key(const std::string& key) const;

private:
    std::string home_;
};

// A child process with its standard output and error captured in a file.
class Process {
public:
    // Starts `argv` with the current environment plus `env` (NAME -> value;
    // an empty value removes the variable).
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
            const std::string& output_file = "");
    ~Process();  // kills the child if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // Waits for the exit; returns the exit code, 128 + signal when killed, or
    // -1 when it still runs after `limit`.
    int wait(std::chrono::milliseconds limit = patience());
    bool running();
    std::string output() const;  // what it printed so far

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string output_file_;
    bool own_output_ = false;
};

// Runs a program to its end and returns its exit code; `output` gets what it printed.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                const std::map<std::string, std::string>& env = {});

// Polls `condition` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience());

// Frees a reader blocked in opening the FIFO `path`: unless release() comes
// first, it opens the FIFO for writing after patience(). For tests that
// show that nothing opens a FIFO for reading, without a wall-clock limit.
class FifoRescue {
public:
    explicit FifoRescue(std::string path);
    ~FifoRescue();
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;
    // Ends the watch; true when it had to free a reader (the fault).
    bool release();

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    bool rescued_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

// A TCP port on loopback that was free a moment ago.
int free_port();

// A simulated SAN for a test: `sansim serve` on its own port in DIR/san,
// with a services file and a hosts file that map the agent's service and
// the simulated hosts to loopback. Stopped (killed) at destruction.
class SimulatedSan {
public:
    // `hosts`: the node names that must resolve to 127.0.0.1.
    SimulatedSan(const std::string& dir, const std::string& scenario,
                 const std::vector<std::string>& hosts = {});
    ~SimulatedSan();
    SimulatedSan(const SimulatedSan&) = delete;
    SimulatedSan& operator=(const SimulatedSan&) = delete;

    // False when sansim did not come up (its output tells why). A first start
    // whose port a parallel test took meanwhile is tried again on another.
    bool start();
    void kill();
    std::string san() const { return dir_ + "/san"; }
    std::string agent_dir() const { return san() + "/agent"; }
    std::string services_file() const { return dir_ + "/services"; }
    // ZOV_SAN_DIR, ZOV_SERVICES_FILE, ZOV_HOSTS_FILE and a small ZOV_TIME_SCALE.
    std::map<std::string, std::string> env() const;
    std::string cli(const std::string& command) const;  // `sansim cli` answer
    std::string output() const;

private:
    std::string dir_;
    std::string scenario_;
    std::unique_ptr<Process> serve_;
    bool started_ = false;  // once up, the port is known to others and kept
};

// A scenario of a full array for SimulatedSan: subsystem `subsystem`, two
// controllers, and `units` units D1.. each on a mirrorset of two disks.
std::string scenario_of_mirrors(const std::string& subsystem, int units);

// The shared settings of several nodes that talk over the node link on
// loopback: one free port for the server (ZOV_NODE_PORT) that the services
// file names for "zov" (with the SAN's agent port when there is a SAN), a
// hosts file that maps every node name to 127.0.0.1, one node key, and a
// simulated SAN directory that holds each node's System log.
class NodeNetwork {
public:
    // With `san`, its directory and agent are the nodes'; start the SAN
    // before any node (a scenario applies only to a new SAN directory).
    NodeNetwork(const std::string& dir, const std::vector<std::string>& hosts,
                const SimulatedSan* san = nullptr);
    NodeNetwork(const NodeNetwork&) = delete;
    NodeNetwork& operator=(const NodeNetwork&) = delete;

    const std::string& dir() const { return dir_; }
    int port() const { return port_; }
    const std::string& key() const { return key_; }
    const std::string& san() const { return san_; }
    // ZOV_SAN_DIR, ZOV_SERVICES_FILE, ZOV_HOSTS_FILE, ZOV_NODE_PORT, a free
    // ZOV_HTTP_PORT for the server's console and ZOV_TIME_SCALE (0.01 unless
    // set_time_scale changed it).
    std::map<std::string, std::string> env() const;
    void set_time_scale(const std::string& scale) { time_scale_ = scale; }

private:
    std::string dir_;
    std::string san_;
    int port_;
    int http_port_;
    std::string key_;
    std::string time_scale_ = "0.01";
};

// One node of a NodeNetwork: an installation in DIR/NAME with the network's
// key and the given zov.ini, run as "zov verbose" with ZOV_HOST_NAME=NAME.
// Each start is a new run with its own log (log/zovN.log) and output file.
class Node {
public:
    Node(const NodeNetwork& network, const std::string& name, const std::string& ini);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& name() const { return name_; }
    Installation& installation() { return install_; }
    // Extra environment for the next start (an empty value removes a variable).
    std::map<std::string, std::string>& env() { return env_; }

    // Starts a run; true once its log says "Ready." (false when it ended first).
    bool start();
    bool running();
    void signal(int number);  // SIGSTOP / SIGCONT freeze and thaw it
    int stop();               // SIGINT and the exit code (-1: still running after patience())
    void kill();              // SIGKILL, as a crash

    int run() const { return run_; }
    std::string log_file(int run = 0) const;  // 0: the current run
    std::string log(int run = 0) const;
    std::string output(int run = 0) const;  // what the run printed (console tracing)
    // How often `text` occurs in the run's log.
    int count(const std::string& text, int run = 0) const;
    // Waits until the current run's log holds `text` at least `times` times.
    bool wait_for(const std::string& text, int times = 1, std::chrono::milliseconds limit = patience()) const;
    // The same for the current run's console output.
    bool wait_for_output(const std::string& text, int times = 1,
                         std::chrono::milliseconds limit = patience()) const;

private:
    const NodeNetwork& network_;
    std::string name_;
    Installation install_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Process> process_;
    int run_ = 0;
};

// How often `text` occurs in `haystack`.
int occurrences(const std::string& haystack, const std::string& text);

// How many of this process's descriptors are open on a file that now has
// the name `name` (a deleted file's name reads "PATH (deleted)").
int descriptors_on(const std::string& name);

}  // namespace zov::test
