#include "support/test_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace zov::test {

namespace fs = std::filesystem;

namespace {

constexpr int default_patience_seconds = 60;

// Set before main, so that this process's clock and every program a test
// starts share it. A test that shortens a limit on purpose installs a clock
// of its own.
[[maybe_unused]] const bool limit_floor_set = [] {
    setenv("ZOV_LIMIT_FLOOR_MS", std::to_string(limit_floor.count()).c_str(), 0);
    return true;
}();

}  // namespace

std::chrono::milliseconds patience() {
    static const int seconds = [] {
        const char* text = std::getenv("ZOV_TEST_PATIENCE_SECONDS");
        const int value = text != nullptr ? std::atoi(text) : 0;
        return value > 0 ? value : default_patience_seconds;
    }();
    return std::chrono::seconds(seconds);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zovtest-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::string built_program(const std::string& name) {
    for (const char* dir : {"/src/service/", "/sim/", "/src/zovfs/", "/src/quiex/", "/src/dskvol/"}) {
        std::string path = std::string(ZOV_BUILD_DIR) + dir + name;
        if (fs::exists(path)) return path;
    }
    return std::string(ZOV_BUILD_DIR) + "/" + name;
}

Installation::Installation(const std::string& home, const std::vector<std::string>& programs)
    : home_(home) {
    for (const char* dir : {"/bin/jobs", "/log", "/html"}) fs::create_directories(home_ + dir);
    for (const std::string& name : programs) {
        fs::copy_file(built_program(name), program(name), fs::copy_options::overwrite_existing);
    }
    const fs::path rules = fs::path(ZOV_SOURCE_DIR) / "data" / "shoThisRules.txt";
    if (fs::exists(rules)) fs::copy_file(rules, bin() + "shoThisRules.txt");
}

void Installation::write_ini(const std::string& content) const { write_file(bin() + "zov.ini", content); }

void Installation::write_key(const std::string& key) const {
    const std::string path = bin() + "zov.key";
    write_file(path, key + "\n");
    chmod(path.c_str(), 0600);
}

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& output_file)
    : output_file_(output_file) {
    if (output_file_.empty()) {
        char name[] = "/tmp/zovproc-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        output_file_ = name;
        own_output_ = true;
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (env.count(key) == 0) environment.push_back(entry);
    }
    for (const auto& [key, value] : env) {
        if (!value.empty()) environment.push_back(key + "=" + value);
    }
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        int out = open(output_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
}

Process::~Process() {
    if (pid_ > 0 && running()) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        wait();
    }
    if (own_output_) unlink(output_file_.c_str());
}

void Process::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

bool Process::running() {
    if (reaped_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return true;
}

int Process::wait(std::chrono::milliseconds limit) {
    if (!eventually([this] { return !running(); }, limit)) return -1;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

std::string Process::output() const { return read_file(output_file_); }

int run_program(const std::vector<std::string>& argv, std::string* output,
                const std::map<std::string, std::string>& env) {
    Process process(argv, env);
    int code = process.wait(2 * patience());
    if (output != nullptr) *output = process.output();
    return code;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FifoRescue::FifoRescue(std::string path)
    : path_(std::move(path)), thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (released_.wait_for(lock, patience(), [this] { return done_; })) return;
          rescued_ = true;
          const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) close(fd);
      }) {}

FifoRescue::~FifoRescue() { release(); }

bool FifoRescue::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    released_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
}

namespace {

// Ports below the kernel's range for outgoing connections: no connection of
// another test can hold one as its local port. The node tests (browser and
// road suites) take theirs from 28000 up.
constexpr int lowest_test_port = 20000;
constexpr int highest_test_port = 27999;

int first_ephemeral_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low ? low : 32768;
}

bool can_listen_on(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// A port handed to this process stays its own for the process's life: a
// lock on /tmp/zov-test-ports/PORT (released when the process ends, however
// it ends) keeps every other test process from taking it in the moment
// between the pick and the bind of the program it was picked for.
bool reserve(int port) {
    const std::string dir = "/tmp/zov-test-ports";
    mkdir(dir.c_str(), 01777);
    const int fd = open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // nowhere to reserve: the bind check alone
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor stays open until the process ends
}

int kernel_picked_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

int free_port() {
    const int highest = std::min(highest_test_port, first_ephemeral_port() - 1);
    if (highest - lowest_test_port < 1000) return kernel_picked_port();
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(lowest_test_port, highest);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(random);
        if (reserve(port) && can_listen_on(port)) return port;
    }
    return kernel_picked_port();
}

SimulatedSan::SimulatedSan(const std::string& dir, const std::string& scenario,
                           const std::vector<std::string>& hosts)
    : dir_(dir), scenario_(dir + "/san.scn") {
    write_file(scenario_, scenario);
    write_file(services_file(), "kelpd " + std::to_string(free_port()) + "/tcp\n");
    std::string names = "127.0.0.1 localhost";
    for (const std::string& host : hosts) names += " " + host;
    write_file(dir_ + "/hosts", names + "\n");
}

SimulatedSan::~SimulatedSan() { kill(); }

std::map<std::string, std::string> SimulatedSan::env() const {
    return {{"ZOV_SAN_DIR", san()},
            {"ZOV_SERVICES_FILE", services_file()},
            {"ZOV_HOSTS_FILE", dir_ + "/hosts"},
            {"ZOV_TIME_SCALE", "0.01"}};
}

bool SimulatedSan::start() {
    for (int attempt = 0;; ++attempt) {
        serve_ = std::make_unique<Process>(
            std::vector<std::string>{built_program("sansim"), "serve", "--dir", san(), "--scenario", scenario_},
            env(), dir_ + "/sansim.out");
        const bool up = eventually([&] {
            return output().find("agent listening on port") != std::string::npos || !serve_->running();
        }) && serve_->running();
        // The free port was only free when it was picked: a parallel test may
        // have taken it since. Before anyone knows the port, take another.
        if (up || started_ || attempt == 4 || output().find("Address already in use") == std::string::npos) {
            started_ = started_ || up;
            return up;
        }
        write_file(services_file(), "kelpd " + std::to_string(free_port()) + "/tcp\n");
    }
}

void SimulatedSan::kill() { serve_.reset(); }

std::string SimulatedSan::cli(const std::string& command) const {
    std::string answer;
    run_program({built_program("sansim"), "cli", san(), command}, &answer, env());
    return answer;
}

std::string SimulatedSan::output() const { return read_file(dir_ + "/sansim.out"); }

std::string scenario_of_mirrors(const std::string& subsystem, int units) {
    std::string text = "sim subsystem " + subsystem + "\n"
                       "sim controller this serial=ZG10000001 firmware=V86P-0\n"
                       "sim controller other serial=ZG10000002 firmware=V86P-0\n";
    auto disk = [](int k) {
        char name[32];
        std::snprintf(name, sizeof name, "DISK%d%02d%02d", 1 + k % 6, (k / 6) % 16, k / 96);
        return std::string(name);
    };
    for (int i = 0; i < units; ++i) {
        const std::string a = disk(2 * i), b = disk(2 * i + 1);
        const std::string m = "M" + std::to_string(i + 1);
        text += "sim disk " + a + " 100000\nsim disk " + b + " 100000\nadd mirror " + m + " " + a + " " + b +
                "\ninit " + m + "\nadd unit D" + std::to_string(i + 1) + " " + m + "\n";
    }
    return text;
}

int occurrences(const std::string& haystack, const std::string& text) {
    if (text.empty()) return 0;
    int n = 0;
    for (std::size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

int descriptors_on(const std::string& name) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        if (std::filesystem::read_symlink(entry.path(), failed).string() == name) ++count;
    }
    return count;
}

namespace {

std::string random_key() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 64; ++i) key += digits[random() % 16];
    return key;
}

}  // namespace

NodeNetwork::NodeNetwork(const std::string& dir, const std::vector<std::string>& hosts, const SimulatedSan* san)
    : dir_(dir), san_(san != nullptr ? san->san() : dir + "/san"), port_(free_port()),
      http_port_(free_port()), key_(random_key()) {
    std::string services = "zov " + std::to_string(port_) + "/tcp\n";
    if (san != nullptr) services += read_file(san->services_file());
    write_file(dir_ + "/services", services);
    std::string names = "127.0.0.1 localhost";
    for (const std::string& host : hosts) names += " " + host;
    write_file(dir_ + "/hosts", names + "\n");
}

std::map<std::string, std::string> NodeNetwork::env() const {
    return {{"ZOV_SAN_DIR", san_},
            {"ZOV_SERVICES_FILE", dir_ + "/services"},
            {"ZOV_HOSTS_FILE", dir_ + "/hosts"},
            {"ZOV_NODE_PORT", std::to_string(port_)},
            {"ZOV_HTTP_PORT", std::to_string(http_port_)},
            {"ZOV_TIME_SCALE", time_scale_},
            {"NOTIFY_SOCKET", ""}};
}

Node::Node(const NodeNetwork& network, const std::string& name, const std::string& ini)
    : network_(network), name_(name), install_(network.dir() + "/" + name) {
    install_.write_ini(ini);
    install_.write_key(network.key());
}

Node::~Node() { kill(); }

bool Node::start() {
    kill();
    // A simulated host's System log needs a boot record, or the node refuses
    // to start; a SAN scenario may have written one already.
    const std::string system_log = network_.san() + "/hosts/" + name_ + "/system.log";
    if (!file_exists(system_log)) write_file(system_log, "0x80001775 1700000000\n");
    ++run_;
    std::map<std::string, std::string> environment = network_.env();
    environment["ZOV_HOST_NAME"] = name_;
    for (const auto& [key, value] : env_) environment[key] = value;
    process_ = std::make_unique<Process>(std::vector<std::string>{install_.program("zov"), "verbose"},
                                         environment, install_.home() + "/out" + std::to_string(run_) + ".txt");
    return eventually([&] { return count("Ready.") > 0 || !process_->running(); }) && process_->running();
}

bool Node::running() { return process_ != nullptr && process_->running(); }

void Node::signal(int number) {
    if (running()) process_->signal(number);
}

int Node::stop() {
    if (process_ == nullptr) return -1;
    if (!running()) return process_->wait();
    process_->signal(SIGCONT);
    process_->signal(SIGINT);
    return process_->wait();
}

void Node::kill() {
    if (!running()) return;
    process_->signal(SIGKILL);
    process_->wait();
}

std::string Node::log_file(int run) const {
    return install_.home() + "/log/zov" + std::to_string(run == 0 ? run_ : run) + ".log";
}

std::string Node::log(int run) const { return read_file(log_file(run)); }

std::string Node::output(int run) const {
    return read_file(install_.home() + "/out" + std::to_string(run == 0 ? run_ : run) + ".txt");
}

int Node::count(const std::string& text, int run) const { return occurrences(log(run), text); }

bool Node::wait_for(const std::string& text, int times, std::chrono::milliseconds limit) const {
    return eventually([&] { return count(text) >= times; }, limit);
}

bool Node::wait_for_output(const std::string& text, int times, std::chrono::milliseconds limit) const {
    return eventually([&] { return occurrences(output(), text) >= times; }, limit);
}

}  // namespace zov::test
