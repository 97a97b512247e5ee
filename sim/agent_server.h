// The simulated storage agent: the TCP service in front of the simulated
// subsystem. Each session gets the login exchange (authorised level and a
// fresh challenge, then the client's level and proof), then requests
// "200|SUBSYSTEM|COMMAND", each answered with the controller's text and
// "<EoM>". Requests of all sessions run one at a time, each under the SAN
// directory's lock, and every change is saved before its answer is sent;
// between requests the state stays in memory while the file is unchanged.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "state_cache.h"
#include "state_store.h"

namespace zov::sim {

class AgentServer {
public:
    explicit AgentServer(SanDir dir);
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Listens on `port` of 127.0.0.1 and of every other loopback address
    // that the hosts file (ZOV_HOSTS_FILE) names. "" or what failed.
    std::string listen(int port);

    // Accepts and serves sessions until `stop` is set; returns when every
    // session has ended. Main thread.
    void serve(const std::atomic<bool>& stop);

    // How a reply goes out: whole, in pieces (an injected fault), or not at all.
    enum class Delivery { whole, pieces, drop };

    // One request's reply text without the terminator, and how to send it.
    // Any thread.
    std::string handle_request(const std::string& request, Delivery& delivery);

private:
    void session(int fd, const std::atomic<bool>& stop);

    SanDir dir_;
    StateCache cache_;  // guarded by request_mutex_ and the directory's lock
    std::vector<int> listeners_;
    std::mutex request_mutex_;
};

// The terminator that ends every message of the agent.
inline const std::string end_of_message = "<EoM>";

}  // namespace zov::sim
