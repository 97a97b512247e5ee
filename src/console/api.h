// The console's JSON API under /zov/api/v1/, for a logged-in user (the
// session or HTTP Basic, as every page): what a script needs without
// reading pages. Answers are JSON objects; an error is {"error": TEXT} with
// a fitting status. Any thread (request threads); it reads what the main
// thread publishes under its mutexes and the run history.
//
//   GET runs[?job=NAME&limit=N]  the runs, newest first (N at most 500, 50 by default)
//   GET runs/ID                  one run with the lines it ran
//   GET monitor                  the job that runs or ran, its units and states, the copy's progress
//   GET nodes                    the server and the clients connected to it
//   GET jobs                     the saved jobs as the job list shows them
//   GET jobs/NAME                one job's fields (a quiex password masked)
//   GET storage                  the units as the storage view shows them, with their methods
//   POST jobs/NAME/execute       runs a saved job (202), as the Execute page does
//   POST jobs/NAME/validate      validates it: {"valid", "text"}
//   POST jobs                    saves a new job from its JSON fields (201), with the form's checks
//   POST jobs/NAME/delete        deletes a saved job, as its Delete page does
//   POST abort                   aborts the running job (202)
// Actions go through the console's request hand-off, so the main loop runs
// them with the caller's role checked, as for the pages.
#pragma once

#include <string>

#include "platform/http_server.h"

namespace zov {

inline const std::string api_prefix = "api/";

// Whether `file` (the path after "/zov/") is the API's.
bool is_api_path(const std::string& file);

// Answers the API request for `file` ("api/v1/runs") of the logged-in `user`.
void answer_api(const platform::HttpRequest& request, const std::string& file, const std::string& user,
                platform::HttpResponse& response);

// The JSON error answer.
void api_error(platform::HttpResponse& response, int status, const std::string& text);

}  // namespace zov
