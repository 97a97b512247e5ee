// Console form actions: what the operator asked for on a console page (save,
// validate, execute, delete or show a job, open the job form, refresh the
// console's data), carried out on the main loop once a request thread has
// handed the request over (web_request.h).
#pragma once

#include "controller/agent_session.h"
#include "controller/cli_parser.h"
#include "net/client_socket.h"

namespace zov {

// Runs the actions the handed-over request asks for, in their fixed order,
// then clears the request fields and web_action_pending (release), which
// lets the waiting request thread send its page. The Execute confirmation
// clears the flag before it runs the job script, so that its request is
// answered at once; a request handed over after that is left pending for
// the next call. Main thread.
void run_form_action(CliParser& parser, ClientSocket& link, AgentSession& session);

}  // namespace zov
