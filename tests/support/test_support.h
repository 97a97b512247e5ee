// Helpers for tests: temporary directories, files, child processes and
// installations of the built programs. Everything a test makes lives under
// its own temporary directory, so tests can run in parallel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zov::test {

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
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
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
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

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

    bool start();  // false when sansim did not come up (its output tells why)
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
};

}  // namespace zov::test
