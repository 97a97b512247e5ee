// A wait for a node's report that must not outlive the node: once the
// node's link is lost, the node has lost_node_grace seconds to come back and
// report (a client that reconnects sends its last report again), and then
// the wait gives up.
#pragma once

#include <optional>
#include <string>

#include "platform/clock.h"

namespace zov {

class LostNodeWatch {
public:
    // Watches `host` from now on (its losses so far do not count).
    explicit LostNodeWatch(std::string host);

    // Called once a pass (a second) of the wait: true once the host's link
    // was lost and the grace has passed since this watch first saw it.
    bool grace_over();

    // "connection lost with " + host.
    std::string failure() const;

private:
    std::string host_;
    long losses_at_start_;
    int passes_since_loss_ = 0;
    std::optional<platform::PassLimit> grace_;
};

}  // namespace zov
