// Who may use the console: logins against the users file, the session
// cookie a browser gets at its login, HTTP Basic credentials for scripts and
// monitoring tools, and the check that a POST comes from the console's own
// pages and not from another site. Any thread (request threads).
#pragma once

#include <string>
#include <vector>

#include "platform/http_server.h"

namespace zov {

inline const std::string session_cookie_name = "zov_session";
constexpr int session_hours = 8;
// Sessions one user may hold at once: a new login beyond it ends that
// user's oldest session, never another user's.
constexpr std::size_t sessions_per_user = 32;

// A new random session for `user` of the users file `users_file`; returns
// its token ("" when the table is full of other users' sessions). The
// session ends when the user is removed or its password changed.
std::string start_console_session(const std::string& user, const std::string& users_file);
// Ends the session named by the request's cookie, if any.
void end_console_session(const platform::HttpRequest& request);

// The Set-Cookie value that hands `token` to the browser (HttpOnly,
// SameSite=Strict, for the console's URL base, expiring with the session;
// Secure when the console serves HTTPS).
std::string session_cookie(const std::string& token, bool secure = false);
// The Set-Cookie value that removes it.
std::string expired_session_cookie(bool secure = false);

// The user of a live session named by the request's cookie, or of valid
// Basic credentials in its Authorization header; "" when neither.
std::string authenticated_user(const platform::HttpRequest& request, const std::string& users_file);

// Whether `user` / `password` is a login of the users file (remembered for
// a few minutes after a success, so that tools sending Basic credentials
// with every request do not pay the slow hash each time; forgotten when
// the user's entry changes).
bool check_login(const std::string& users_file, const std::string& user, const std::string& password);

enum class LoginAnswer { accepted, refused, throttled };
// check_login for a client at address `peer`, slowed down per address and
// per user name (LoginThrottle): "throttled" answers at once, without a
// look at the password. An unknown user costs the same hash as a known
// one, so the answer's time does not tell which names exist.
LoginAnswer try_login(const std::string& users_file, const std::string& user, const std::string& password,
                      const std::string& peer);

// Whether the request carried Authorization credentials at all.
bool has_credentials(const platform::HttpRequest& request);

// False when the request's Origin (or, without one, its Referer) names
// another site than the console's own (set_console_sites); the Host that
// the client sends is not trusted for it, since a stranger's name can be
// made to resolve to the console (DNS rebinding). A request with neither
// (curl, scripts) passes.
bool same_site(const platform::HttpRequest& request);

// The sites ("host:port", lower case) the console's pages come from.
void set_console_sites(std::vector<std::string> sites);
// Those of a console listening on `address`:`port` and reached by `names`
// (zov.ini's console_names): each name and the address, the machine's own
// name, and the loopback names when it listens on loopback or everywhere;
// with the port, and also without it on the scheme's default port.
std::vector<std::string> console_sites(const std::string& address, int port, const std::vector<std::string>& names,
                                       bool https = false);

// Forgets every session and remembered login (tests).
void reset_console_access();

}  // namespace zov
