// Who may use the console: logins against the users file, the session
// cookie a browser gets at its login, HTTP Basic credentials for scripts and
// monitoring tools, and the check that a POST comes from the console's own
// pages and not from another site. Any thread (request threads).
#pragma once

#include <string>

#include "platform/http_server.h"

namespace zov {

inline const std::string session_cookie_name = "zov_session";
constexpr int session_hours = 8;

// A new random session for `user` of the users file `users_file`; returns
// its token. The session ends when the user is removed or its password
// changed.
std::string start_console_session(const std::string& user, const std::string& users_file);
// Ends the session named by the request's cookie, if any.
void end_console_session(const platform::HttpRequest& request);

// The Set-Cookie value that hands `token` to the browser (HttpOnly,
// SameSite=Strict, for the console's URL base, expiring with the session).
std::string session_cookie(const std::string& token);
// The Set-Cookie value that removes it.
std::string expired_session_cookie();

// The user of a live session named by the request's cookie, or of valid
// Basic credentials in its Authorization header; "" when neither.
std::string authenticated_user(const platform::HttpRequest& request, const std::string& users_file);

// Whether `user` / `password` is a login of the users file (remembered for
// a few minutes after a success, so that tools sending Basic credentials
// with every request do not pay the slow hash each time; forgotten when
// the user's entry changes).
bool check_login(const std::string& users_file, const std::string& user, const std::string& password);

// Whether the request carried Authorization credentials at all.
bool has_credentials(const platform::HttpRequest& request);

// False when the request's Origin (or, without one, its Referer) names
// another site than the Host it was sent to; a request with neither (curl,
// scripts) passes.
bool same_site(const platform::HttpRequest& request);

// Forgets every session and remembered login (tests).
void reset_console_access();

}  // namespace zov
