// A storage refresh on a server with 25 clients, and the console's storage
// page while it runs. The server is this process (its node-link threads on
// a free port, the console on another, the clock at ZOV_TIME_SCALE 1 or
// BENCH_TIME_SCALE); the clients are raw TLS peers that proved the node key
// and answer the refresh's "getconnections" each after a delay of its own,
// 0.1 s for the first to 2.5 s for the last. Reports each refresh's wall
// time beside its goal (the slowest client plus 1 s) and beside the sum of
// the delays (what asking the clients one after another costs), then the
// answer times of the storage pages fetched while the refreshes ran (goal:
// under 10 ms; each page is served from the last complete picture).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_home.h"
#include "console/console_access.h"
#include "console/console_users.h"
#include "console/http_binding.h"
#include "console/page_data.h"
#include "console/storage_picture.h"
#include "core/run_state.h"
#include "nodelink/frame.h"
#include "nodelink/link_state.h"
#include "nodelink/link_test_support.h"
#include "nodelink/server_threads.h"
#include "storage/storage_state.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int clients = 25;
constexpr int refreshes = 3;
const std::string key = "5f0e6d7c8b9a0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796";

std::chrono::milliseconds delay_of(int client) { return std::chrono::milliseconds(100 * (client + 1)); }

std::string name_of(int client) { return "c" + std::to_string(client); }

// Client `n`'s connection text: one connection on an adapter of its own.
std::string connection_text(int n) {
    char wwid[32];
    std::snprintf(wwid, sizeof wwid, "10000000c94%05d", n);
    return name_of(n) + " pair1 con" + std::to_string(n) + "_winnt_000_" + wwid + "_t& " + wwid + "_p" +
           std::to_string(n) + "&";
}

// A client that answers every "getconnections" after its delay.
class AnsweringClient {
public:
    explicit AnsweringClient(int n) : n_(n) {}
    ~AnsweringClient() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool join(int port) {
        if (!peer_.connect_to(port) || !peer_.authenticate(key)) return false;
        std::string hello = name_of(n_) + " srv client online " + zov::version_token + "\n";
        zov::sign(hello);
        return peer_.send(hello);
    }
    void start() {
        thread_ = std::thread([this] { run(); });
    }

private:
    void run() {
        while (!stop_) {
            peer_.pump(std::chrono::milliseconds(20));
            std::string& got = peer_.received();
            const std::size_t asked = got.find("getconnections");
            if (asked == std::string::npos) continue;
            got.erase(0, got.find('\n', asked) == std::string::npos ? got.size() : got.find('\n', asked) + 1);
            std::this_thread::sleep_for(delay_of(n_));
            std::string answer = name_of(n_) + " srv connections ok " + connection_text(n_) + "\n";
            zov::sign(answer);
            peer_.send(answer);
        }
    }

    int n_;
    zov::test::RawPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One GET of the storage page on a connection of its own; its answer time
// in ms, or -1 when no whole answer came.
double page_time_ms(int port, const std::string& cookie, std::string& body) {
    const Clock::time_point start = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET /zov/qf_san_view.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                                "\r\nConnection: close\r\n\r\n";
    body.clear();
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    char chunk[65536];
    for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) body.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    if (body.find("</html>") == std::string::npos) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A full array's plan rows: 128 mirrorsets that every node can reach.
void fill_plan_rows() {
    for (int n = 0; n < zov::max_units; ++n) {
        zov::UnitPlan& plan = zov::unit_plans[static_cast<std::size_t>(n)];
        plan.unit_name = "d" + std::to_string(n + 1);
        plan.container_type = zov::mirrorset;
        plan.members = "disk1" + std::to_string(n) + " disk2" + std::to_string(n) + " ";
        plan.member_text = "m" + std::to_string(n) + " 2 disk1" + std::to_string(n) + " disk2" + std::to_string(n);
        plan.size = 4194304;
        plan.access = "all ";
    }
    zov::storage_host_entry = "srv none pair1 sn:zg1&-&sn:zg2 clone_snap";
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * p))];
}

int listed_connections() {
    std::lock_guard<std::mutex> lock(zov::console_lists_mutex);
    return static_cast<int>(std::count_if(zov::san_connections.begin(), zov::san_connections.end(),
                                          [](const std::string& e) { return !e.empty(); }));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* scale = std::getenv("BENCH_TIME_SCALE");
    setenv("ZOV_TIME_SCALE", scale != nullptr ? scale : "1", 1);
    const fs::path home = zov::bench::make_console_home("zov-refresh-bench");
    zov::host_name = "srv";
    zov::server_name = "srv";
    zov::version_token = "V1.1a(60)";
    zov::is_server = true;
    zov::stop_requested = false;
    zov::reset_node_link_state();
    zov::test::write_key(zov::program_dir + "zov.key", key);
    setenv("ZOV_NODE_PORT", std::to_string(zov::test::free_port()).c_str(), 1);
    std::thread accepting(zov::outer_thread);
    zov::test::eventually([] { return zov::node_link_port() != 0; });

    std::vector<std::unique_ptr<AnsweringClient>> peers;
    std::string hosts = " ";
    for (int n = 0; n < clients; ++n) {
        peers.push_back(std::make_unique<AnsweringClient>(n));
        if (!peers.back()->join(zov::node_link_port())) {
            std::fprintf(stderr, "client %d could not join\n", n);
            return 1;
        }
        hosts += name_of(n) + " ";
    }
    // The announcements are not part of what is measured.
    zov::test::eventually([] { return zov::test::inbox_frames().size() == clients; });
    {
        std::lock_guard<zov::RecursiveTimedMutex> lock(zov::node_link_mutex);
        for (std::string& slot : zov::inbox) slot.clear();
    }
    zov::correspondent_hosts = hosts;
    for (auto& peer : peers) peer->start();

    setenv("ZOV_HTTP_ADDRESS", "127.0.0.1", 1);
    setenv("ZOV_HTTP_PORT", std::to_string(zov::test::free_port()).c_str(), 1);
    zov::set_console_user(zov::program_dir + zov::users_file_name, "bench", "bench");
    zov::start_console();
    if (zov::console_port() == 0) {
        std::fprintf(stderr, "console did not start\n");
        return 1;
    }
    const std::string cookie =
        zov::session_cookie_name + "=" + zov::start_console_session("bench", zov::program_dir + zov::users_file_name);

    bool connected = false;
    zov::ClientSocket link("", "fake", connected, false, 0);
    zov::CliParser parser(zov::program_dir, "show this");
    zov::AgentSession session("srv", "", 2, false, 1);
    zov::attach_console(link, parser, session);
    fill_plan_rows();

    // Pages fetched while the refreshes run, each timed.
    std::atomic<bool> refreshing{false}, done{false};
    std::mutex times_mutex;
    std::vector<double> page_ms;
    long failed = 0, unpictured = 0;
    std::thread reader([&] {
        std::string body;
        while (!done) {
            if (!refreshing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const double ms = page_time_ms(zov::console_port(), cookie, body);
            std::lock_guard<std::mutex> lock(times_mutex);
            if (ms < 0) failed += 1;
            if (ms >= 0) page_ms.push_back(ms);
            if (ms >= 0 && body.find("var storage_taken = '';") != std::string::npos) unpictured += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const double slowest = std::chrono::duration<double>(delay_of(clients - 1)).count();
    double sum = 0;
    for (int n = 0; n < clients; ++n) sum += std::chrono::duration<double>(delay_of(n)).count();
    std::printf("storage refresh, %d clients answering after 0.1 .. %.1f s (ZOV_TIME_SCALE %s)\n", clients, slowest,
                std::getenv("ZOV_TIME_SCALE"));
    zov::refresh_storage("any");  // the first picture, not timed
    std::printf("%-36s %d of %d clients' connections listed\n", "first refresh", listed_connections(), clients);
    for (int round = 1; round <= refreshes; ++round) {
        refreshing = true;
        const Clock::time_point start = Clock::now();
        zov::refresh_storage("any");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        refreshing = false;
        std::printf("refresh %d %26.2f s   goal (slowest + 1 s) %.2f s   one after another %.2f s   listed %d\n", round,
                    seconds, slowest + 1, sum, listed_connections());
    }
    done = true;
    reader.join();
    std::printf("pages during the refreshes %12zu   p50 %.2f ms   p99 %.2f ms   max %.2f ms   goal under 10 ms   "
                "failed %ld   without a picture %ld\n",
                page_ms.size(), percentile(page_ms, 0.5), percentile(page_ms, 0.99), percentile(page_ms, 1.0), failed,
                unpictured);

    zov::detach_console();
    zov::stop_console();
    peers.clear();
    zov::stop_requested = true;
    zov::stop_node_link();
    accepting.join();
    fs::remove_all(home);
    return 0;
}
