// Console form actions: the operator's request that the console's request
// thread queued, carried out on the main loop.
#pragma once

namespace zov {

// Carries out the pending console action and clears web_action_pending.
void run_form_action();

}  // namespace zov
