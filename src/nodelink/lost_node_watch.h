// A wait for a node's report that must not outlive the node: once the
// node's link is lost, the node has lost_node_grace seconds to come back and
// report (a client that reconnects sends its last report again), and then
// the wait gives up.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace zov {

class LostNodeWatch {
public:
    // Watches `host` from now on (its losses so far do not count).
    explicit LostNodeWatch(std::string host);
    // Watches `host` from the moment its losses were `losses_before`
    // (client_losses, taken before the command went: a link lost between
    // the send and the wait is this wait's loss).
    LostNodeWatch(std::string host, long losses_before);

    // The system time the wait waited in its last pass (what
    // platform::wait_for answered): the grace runs by the time waited.
    void add(std::chrono::milliseconds waited);

    // Called once a pass of the wait: true once the host's link was lost and
    // the grace has passed since this watch first saw it.
    bool grace_over();

    // "connection lost with " + host.
    std::string failure() const;

private:
    std::string host_;
    long losses_at_start_;
    std::optional<platform::WaitLimit> grace_;
};

}  // namespace zov
