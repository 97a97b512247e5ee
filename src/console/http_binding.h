// The console inside the HTTP server: start-up on ZOV_HTTP_ADDRESS and
// ZOV_HTTP_PORT with the installation's html/ folder as document tree, the
// extension under "/zov" with its request callback (login, the hand-off of
// form requests to the main loop, the page with its variables filled), the
// shutdown wait, and the stop at the end of the run.
#pragma once

#include <string>

#include "platform/http_server.h"

namespace zov {

inline const std::string console_url_base = "/zov";

// Server start-up (main thread): starts the HTTP server and registers the
// extension; when the port cannot be had, or the address is not a loopback
// one (the console speaks plain HTTP), logs it and the service goes on
// without a console. Then builds the navigation tree.
void start_console();

// End of the run (main thread): shuts the HTTP server down and waits for
// its threads. Safe without a started console.
void stop_console();

// The port the console listens on, 0 when it does not run.
int console_port();

// The extension's request callback (request threads); returns 1.
int console_request(platform::HttpExchange& exchange);

}  // namespace zov
