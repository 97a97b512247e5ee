#include "console/console_access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <tuple>
#include <vector>
#include <map>
#include <mutex>

#include "console/console_text.h"
#include "console/console_users.h"
#include "console/login_throttle.h"
#include "platform/http_server.h"
#include "text/text_utils.h"

namespace zov {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto remembered_login = std::chrono::minutes(5);
constexpr std::size_t max_sessions = 1000;

std::mutex access_mutex;
struct Session {
    std::string user;
    std::string record;  // the user's entry in the users file at the login
    Clock::time_point expiry;
};
std::map<std::string, Session> sessions;  // by token
std::map<std::string, Clock::time_point> remembered;                          // login key -> expiry
std::vector<std::string> own_sites;  // guarded by access_mutex
LoginThrottle throttle;

// The cost of the hash that "zov user" gives a password, spent on a login
// of a name the users file does not list.
constexpr int unknown_user_iterations = 120000;

void spend_a_hash(const std::string& password) {
    static const unsigned char salt[16] = {'z', 'o', 'v'};
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, unknown_user_iterations,
                      EVP_sha256(), sizeof out, out);
    OPENSSL_cleanse(out, sizeof out);
}

std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
    return hex_text(bytes, sizeof bytes);
}

// A keyed digest of a login that succeeded, so that the password itself is
// not kept: the key is random per process.
std::string login_key(const std::string& users_file, const std::string& user, const std::string& password,
                      const std::string& record) {
    static const std::string key = random_token();
    const std::string message = users_file + '\0' + user + '\0' + password + '\0' + record;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    return hex_text(digest, length);
}

std::string cookie_value(const std::string& cookies, const std::string& name) {
    std::size_t at = 0;
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const std::size_t end = cookies.find(';', at);
        const std::string pair = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return "";
    std::size_t size = static_cast<std::size_t>(length);
    // EVP_DecodeBlock counts the padding's zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
    out.resize(size);
    return out;
}

// "scheme://host[:port]" of an Origin or Referer value, "" when it has none.
std::string site_of(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return "";
    const std::size_t host_end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(scheme_end + 3, host_end == std::string::npos ? std::string::npos : host_end - scheme_end - 3);
}

}  // namespace

std::string start_console_session(const std::string& user, const std::string& users_file) {
    const std::string record = console_user_record(users_file, user);
    const std::string token = random_token();
    if (token.empty() || record.empty()) return "";
    std::lock_guard<std::mutex> lock(access_mutex);
    const Clock::time_point now = Clock::now();
    for (auto it = sessions.begin(); it != sessions.end();) {
        it = it->second.expiry < now ? sessions.erase(it) : std::next(it);
    }
    // Only the user's own oldest sessions make room for a new one.
    auto oldest_of_user = [&user] {
        auto oldest = sessions.end();
        std::size_t held = 0;
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->second.user != user) continue;
            held += 1;
            if (oldest == sessions.end() || it->second.expiry < oldest->second.expiry) oldest = it;
        }
        return std::make_pair(oldest, held);
    };
    for (auto [oldest, held] = oldest_of_user(); oldest != sessions.end() &&
                                                 (held >= sessions_per_user || sessions.size() >= max_sessions);
         std::tie(oldest, held) = oldest_of_user()) {
        sessions.erase(oldest);
    }
    if (sessions.size() >= max_sessions) return "";
    sessions[token] = {user, record, now + std::chrono::hours(session_hours)};
    return token;
}

void end_console_session(const platform::HttpRequest& request) {
    const std::string token = cookie_value(request.header("cookie"), session_cookie_name);
    std::lock_guard<std::mutex> lock(access_mutex);
    sessions.erase(token);
}

std::string session_cookie(const std::string& token, bool secure) {
    return session_cookie_name + "=" + token + "; Path=/zov; HttpOnly; SameSite=Strict; Max-Age=" +
           std::to_string(session_hours * 3600) + (secure ? "; Secure" : "");
}

std::string expired_session_cookie(bool secure) {
    return session_cookie_name + "=; Path=/zov; HttpOnly; SameSite=Strict; Max-Age=0" + (secure ? "; Secure" : "");
}

bool check_login(const std::string& users_file, const std::string& user, const std::string& password) {
    return try_login(users_file, user, password, "") == LoginAnswer::accepted;
}

LoginAnswer try_login(const std::string& users_file, const std::string& user, const std::string& password,
                      const std::string& peer) {
    if (user.empty() || password.empty()) return LoginAnswer::refused;
    if (!throttle.may_try(peer, user, Clock::now())) return LoginAnswer::throttled;
    const std::string record = console_user_record(users_file, user);
    if (record.empty()) {
        spend_a_hash(password);
        throttle.failed(peer, user, Clock::now());
        return LoginAnswer::refused;
    }
    const std::string key = login_key(users_file, user, password, record);
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(access_mutex);
        auto it = remembered.find(key);
        known = it != remembered.end() && it->second > Clock::now();
    }
    if (!known && !check_console_password(users_file, user, password)) {
        throttle.failed(peer, user, Clock::now());
        return LoginAnswer::refused;
    }
    throttle.succeeded(peer, user);
    if (known) return LoginAnswer::accepted;
    std::lock_guard<std::mutex> lock(access_mutex);
    if (remembered.size() > max_sessions) remembered.clear();
    remembered[key] = Clock::now() + remembered_login;
    return LoginAnswer::accepted;
}

bool has_credentials(const platform::HttpRequest& request) { return !request.header("authorization").empty(); }

std::string authenticated_user(const platform::HttpRequest& request, const std::string& users_file) {
    const std::string token = cookie_value(request.header("cookie"), session_cookie_name);
    if (!token.empty()) {
        Session session;
        {
            std::lock_guard<std::mutex> lock(access_mutex);
            auto it = sessions.find(token);
            if (it != sessions.end()) session = it->second;
        }
        // A removed user, or one whose password changed, is logged out.
        if (!session.user.empty() && session.expiry > Clock::now() &&
            console_user_record(users_file, session.user) == session.record) {
            return session.user;
        }
        if (!session.user.empty()) {
            std::lock_guard<std::mutex> lock(access_mutex);
            sessions.erase(token);
        }
    }
    const std::string authorization = request.header("authorization");
    if (authorization.rfind("Basic ", 0) != 0) return "";
    const std::string decoded = base64_decode(authorization.substr(6));
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) return "";
    const std::string user = decoded.substr(0, colon);
    return try_login(users_file, user, decoded.substr(colon + 1), request.peer) == LoginAnswer::accepted ? user : "";
}

bool same_site(const platform::HttpRequest& request) {
    std::string source = request.header("origin");
    if (source.empty()) source = request.header("referer");
    if (source.empty()) return true;
    std::string site = site_of(source);
    std::transform(site.begin(), site.end(), site.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::lock_guard<std::mutex> lock(access_mutex);
    return !site.empty() && std::find(own_sites.begin(), own_sites.end(), site) != own_sites.end();
}

void set_console_sites(std::vector<std::string> sites) {
    std::lock_guard<std::mutex> lock(access_mutex);
    own_sites = std::move(sites);
}

std::vector<std::string> console_sites(const std::string& address, int port, const std::vector<std::string>& names,
                                       bool https) {
    std::vector<std::string> hosts = names;
    const bool everywhere = address.empty() || address == "0.0.0.0" || address == "::";
    if (!everywhere) hosts.push_back(address);
    if (everywhere || address.rfind("127.", 0) == 0 || address == "::1") {
        for (const char* loopback : {"localhost", "127.0.0.1", "::1"}) hosts.emplace_back(loopback);
    }
    hosts.push_back(platform::HttpServer::system_name());
    std::vector<std::string> sites;
    for (std::string host : hosts) {
        if (host.empty()) continue;
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        sites.push_back(host + ":" + std::to_string(port));
        if (port == (https ? 443 : 80)) sites.push_back(host);
    }
    return sites;
}

void reset_console_access() {
    std::lock_guard<std::mutex> lock(access_mutex);
    sessions.clear();
    remembered.clear();
    throttle.clear();
}

}  // namespace zov
