#include "console/form_actions.h"

#include "core/run_state.h"

namespace zov {

void run_form_action() { web_action_pending = false; }

}  // namespace zov
