// A storage agent for tests: one listening socket on loopback, registered as
// "kelpd" in a services file of its own (ZOV_SERVICES_FILE), that greets each
// connection, checks the login proof and answers requests through a handler.
// Replies can be cut into pieces sent apart, to show receives being joined.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zov::test {

struct AgentReply {
    std::string text;        // sent as it is: include "<EoM>" where wanted
    std::size_t piece = 0;   // when > 0: sent in pieces of this size, 20 ms apart
    bool hang_up = false;    // close the connection instead of answering
};

class FakeAgent {
public:
    // Listens at once and writes `dir`/services; accepts after start().
    explicit FakeAgent(const std::string& dir);
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // Set before start().
    int authorised_level = 2;
    unsigned long challenge = 305419896;
    std::string greeting;  // replaces "GENERAL: level challenge<EoM>" when set
    std::string password = "Secret7";
    std::function<AgentReply(const std::string& request)> on_request;

    void start();
    // Closes the listening socket and every connection (an agent that died).
    void kill();

    int port() const { return port_; }
    std::vector<std::string> logins() const;    // the proofs received ("1 NOPWD", "2 ...")
    std::vector<std::string> requests() const;  // requests after a login
    int connections() const { return connections_; }

private:
    void serve();
    void serve_connection(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> client_fd_{-1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> logins_;
    std::vector<std::string> requests_;
};

// Writes `agent_dir`/bin/kelpa.cfg with `content`.
void write_password_file(const std::string& agent_dir, const std::string& content);

}  // namespace zov::test
