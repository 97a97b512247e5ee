#include "controller/controller_state.h"

namespace zov {

std::atomic<bool> storage_changed{false};
int agent_reply_timeout = default_agent_reply_timeout;

}  // namespace zov
