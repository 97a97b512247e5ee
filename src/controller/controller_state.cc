#include "controller/controller_state.h"

namespace zov {

std::atomic<bool> storage_changed{false};

}  // namespace zov
