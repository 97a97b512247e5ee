// The console under load: 50 keep-alive connections fetch the storage page
// (its variables filled from a full array of 128 units and 100 SAN entries)
// as fast as the server answers, first with no console action pending, then
// while the main loop is busy with a form action (a form request waits for
// it meanwhile), and again beside 500 slow connections that each trickle a
// request's first bytes and never finish it (from 20 loopback addresses, as
// strangers on the network would). Prints requests per second and latency
// percentiles. BENCH_CONNECTIONS sets the number of keep-alive
// connections (1 shows one request after another).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_home.h"
#include "console/console_access.h"
#include "console/console_users.h"
#include "console/http_binding.h"
#include "console/page_data.h"
#include "console/web_request.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "storage/storage_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int connections = 50;  // BENCH_CONNECTIONS overrides it
constexpr auto run_time = std::chrono::seconds(3);
constexpr int slow_connections = 500;
constexpr int slow_addresses = 20;

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // An answer that takes longer than this counts as a failure.
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// One request on a kept-alive connection; false when the answer is not a
// whole 200 page.
bool fetch(int fd, const std::string& request, std::string& buffer) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    buffer.clear();
    std::size_t header_end = std::string::npos, length = 0;
    char chunk[65536];
    for (;;) {
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (header_end == std::string::npos) {
            header_end = buffer.find("\r\n\r\n");
            if (header_end == std::string::npos) continue;
            const std::size_t at = buffer.find("Content-Length: ");
            if (at == std::string::npos || at > header_end) return false;
            length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
        }
        if (buffer.size() >= header_end + 4 + length) return buffer.compare(0, 12, "HTTP/1.1 200") == 0;
    }
}

// 500 connections from 127.0.0.2 ... 127.0.0.21 that send a request line and
// then one header byte a second; a connection the server drops is opened
// again, so that 500 stay open for the whole measurement.
class SlowClients {
public:
    explicit SlowClients(int port) : port_(port), thread_([this] { run(); }) {}
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) close(fd);
    }
    int opened() const { return opened_; }

private:
    int open_one(int n) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(n % slow_addresses));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            return -1;
        }
        const std::string start = "GET /zov/qf_san_view.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        opened_ += 1;
        return fd;
    }
    void run() {
        fds_.assign(slow_connections, -1);
        while (!stop_) {
            for (int n = 0; n < slow_connections && !stop_; ++n) {
                if (fds_[n] >= 0 && send(fds_[n], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
                if (fds_[n] >= 0) close(fds_[n]);
                fds_[n] = open_one(n);
            }
            for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::vector<int> fds_;
    std::thread thread_;
};

struct Result {
    double per_second = 0;
    double p50_ms = 0, p99_ms = 0, max_ms = 0;
    long failures = 0;
    std::size_t page_bytes = 0;
};

Result measure(int port, const std::string& cookie) {
    const std::string request = "GET /zov/qf_san_view.htm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nCookie: " + cookie + "\r\n\r\n";
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<long> failures{0};
    std::atomic<std::size_t> page_bytes{0};
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + run_time;
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            std::vector<double> mine;
            std::string buffer;
            int fd = connect_to(port);
            while (Clock::now() < end) {
                const Clock::time_point sent = Clock::now();
                if (fd < 0 || !fetch(fd, request, buffer)) {
                    failures += 1;
                    if (fd >= 0) close(fd);
                    fd = connect_to(port);
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                page_bytes = buffer.size();
                // The server ends a connection after 1000 requests.
                if (buffer.find("Connection: close\r\n") < buffer.find("\r\n\r\n")) {
                    close(fd);
                    fd = connect_to(port);
                }
            }
            if (fd >= 0) close(fd);
            std::lock_guard<std::mutex> lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Result result;
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        result.per_second = static_cast<double>(latencies.size()) / seconds;
        result.p50_ms = latencies[latencies.size() / 2];
        result.p99_ms = latencies[static_cast<std::size_t>(static_cast<double>(latencies.size()) * 0.99)];
        result.max_ms = latencies.back();
    }
    result.failures = failures;
    result.page_bytes = page_bytes;
    return result;
}

void print(const char* name, const Result& r) {
    std::printf("%-44s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   failures %ld   page %zu bytes\n",
                name, r.per_second, r.p50_ms, r.p99_ms, r.max_ms, r.failures, r.page_bytes);
}

// A full array's worth of page data: 128 units, 100 SAN entries, 50 jobs.
void fill_page_data() {
    std::string storage, san, names, owners;
    for (int n = 0; n < 128; ++n) {
        const std::string i = std::to_string(n);
        storage += "subsys1_unit_members[" + i + "] = 'D" + i + "_RAID-1 - 2.00GB - m" + i + "_disk1" + i + ",disk2" + i +
                   ",'\nsubsys1_state_access[" + i + "] = 'online <br>to:srv <br>to:cli '\nsubsys1_clone_snap_peer[" + i +
                   "] = 'yes_yes_no:FW does not support peer-to-peer'\n";
    }
    for (int n = 0; n < 100; ++n) {
        const std::string i = std::to_string(n);
        san += "subsys1_node[" + i + "] = 'node" + i + "'\nsubsys1_ip[" + i + "] = ''\nsubsys1_wwid[" + i +
               "] = 'D1,D2,D3,D4,D5,D6,D7,D8'\n";
    }
    for (int n = 0; n < 50; ++n) {
        const std::string i = std::to_string(n);
        names += "job_name[" + i + "] = 'stor1_job" + i + "'\n";
        owners += "job_owner[" + i + "] = 'Operator " + i + "'\n";
    }
    {
        std::lock_guard<std::mutex> lock(zov::page_data_mutex);
        zov::storv_subsys1 = storage;
        zov::sanv_subsys1 = san;
        zov::view_subsys = "subsys[0] = 'sn:zg1 - sn:zg2_rqx - v86p'\n";
        zov::cspp = "clone_snap";
    }
    std::lock_guard<std::mutex> lock(zov::job_catalog_mutex);
    zov::jobv_name = names;
    zov::jobv_owner = owners;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (const char* count = std::getenv("BENCH_CONNECTIONS"); count != nullptr && std::atoi(count) > 0) {
        connections = std::atoi(count);
    }
    setenv("ZOV_TIME_SCALE", "0.01", 1);
    // The console's time limits stay real: a slow connection is dropped
    // after 5 s, as in production.
    setenv("ZOV_LIMIT_FLOOR_MS", "5000", 1);
    const fs::path home = zov::bench::make_console_home("zov-console-bench");
    const int port = free_port();
    setenv("ZOV_HTTP_ADDRESS", "127.0.0.1", 1);
    setenv("ZOV_HTTP_PORT", std::to_string(port).c_str(), 1);
    zov::set_console_user(zov::program_dir + zov::users_file_name, "bench", "bench");
    fill_page_data();
    zov::start_console();
    if (zov::console_port() == 0) {
        std::fprintf(stderr, "console did not start\n");
        return 1;
    }
    const std::string cookie = zov::session_cookie_name + "=" + zov::start_console_session("bench", zov::program_dir + zov::users_file_name);

    std::printf("console page %s, %d connections, %lld s each\n", "/zov/qf_san_view.htm", connections,
                static_cast<long long>(run_time.count()));
    print("no action pending", measure(port, cookie));

    // A form request hands its action over; nobody runs it, as when the main
    // loop is busy with a long form action (or a job script).
    std::thread form([] { zov::hand_off_request("POST", "job_name=bench&clone_units=D1"); });
    while (!zov::web_action_pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    print("main loop busy with a form action", measure(port, cookie));
    zov::web_action_pending = false;
    form.join();

    {
        SlowClients slow(port);
        while (slow.opened() < slow_connections) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        print("beside 500 slow connections", measure(port, cookie));
        std::printf("%-44s %d\n", "slow connections opened (with reopenings)", slow.opened());
    }

    zov::stop_console();
    fs::remove_all(home);
    return 0;
}
