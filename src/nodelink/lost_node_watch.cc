#include "nodelink/lost_node_watch.h"

#include "nodelink/link_state.h"

namespace zov {

LostNodeWatch::LostNodeWatch(std::string host) : host_(std::move(host)), losses_at_start_(client_losses(host_)) {}

LostNodeWatch::LostNodeWatch(std::string host, long losses_before)
    : host_(std::move(host)), losses_at_start_(losses_before) {}

void LostNodeWatch::add(std::chrono::milliseconds waited) {
    if (grace_) grace_->add(waited);
}

bool LostNodeWatch::grace_over() {
    if (!grace_) {
        if (client_losses(host_) == losses_at_start_) return false;
        grace_.emplace(lost_node_grace);
    }
    return grace_->reached();
}

std::string LostNodeWatch::failure() const { return "connection lost with " + host_; }

}  // namespace zov
