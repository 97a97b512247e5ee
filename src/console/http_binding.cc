#include "console/http_binding.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <memory>
#include <thread>

#include "console/api.h"
#include "console/console_access.h"
#include "console/console_settings.h"
#include "console/console_text.h"
#include "console/console_users.h"
#include "console/log_guard.h"
#include "console/metrics.h"
#include "console/network_tree.h"
#include "console/page_escape.h"
#include "console/page_variables.h"
#include "console/storage_picture.h"
#include "console/web_request.h"
#include "core/log.h"
#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/settings.h"

namespace zov {

namespace {

using platform::HttpExchange;
using platform::HttpRequest;
using platform::HttpResponse;

std::unique_ptr<platform::HttpServer> http_server;
std::thread shutdown_waiter;
std::atomic<bool> served_over_tls{false};

// Why the console's key file may not be used ("" when it may): like the
// node key, it must be a plain file that only its owner can read.
std::string key_refusal(const std::string& path) {
    struct stat status {};
    if (path.empty()) return "console_cert without console_key";
    if (::stat(path.c_str(), &status) != 0) return "no console key: " + path;
    if (!S_ISREG(status.st_mode)) return "console key is not a plain file: " + path;
    if ((status.st_mode & 077) != 0) return "console key readable by group or others, not used: " + path;
    return "";
}

bool is_loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

// Files anyone may fetch: what the login page itself needs.
bool is_public(const std::string& file) { return file == "login.htm" || file == "login.js" || file == "console.css"; }

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string users_file() { return program_dir + users_file_name; }

void log(const std::string& text) { write_log(log_path, text); }

// Refusals of strangers' requests: counted when they repeat, so that a
// flood of them cannot fill the disk. A minute of system time per count.
std::chrono::milliseconds refusal_window() {
    static const auto window = std::max(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::scaled(std::chrono::seconds(60))),
        std::chrono::milliseconds(1));
    return window;
}

RefusalLog& refusals() {
    static RefusalLog refusal_log(log, refusal_window());
    return refusal_log;
}

// Writes the counts of refusals once their minute is over.
std::mutex count_writer_mutex;
std::condition_variable count_writer_wake;
bool count_writer_stop = false;
std::thread count_writer;

void write_counts() {
    std::unique_lock<std::mutex> lock(count_writer_mutex);
    while (!count_writer_wake.wait_for(lock, refusal_window(), [] { return count_writer_stop; })) {
        lock.unlock();
        refusals().flush();
        lock.lock();
    }
    lock.unlock();
    // The end of the run: every count still open.
    refusals().flush(RefusalLog::Clock::now() + refusal_window());
}

void log_refusal(const std::string& kind, const std::string& peer, const std::string& line) {
    refusals().refused(kind, log_safe(peer, 64), line);
}

// The value of field `name` in form data, decoded ("" when missing).
std::string field(const std::string& data, const std::string& name) {
    std::size_t at = 0;
    while (at <= data.size()) {
        const std::size_t end = data.find('&', at);
        const std::string pair = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (pair.rfind(name + "=", 0) == 0) return form_decoded(pair.substr(name.size() + 1));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

void redirect(HttpResponse& response, const std::string& to) {
    response.status = 303;
    response.headers.emplace_back("Location", to);
    response.content_type = "text/plain";
    response.body = "see " + to + "\n";
}

void refuse(HttpResponse& response, int status, const std::string& text) {
    response.status = status;
    response.content_type = "text/plain";
    response.body = text + "\n";
}

void challenge_basic(HttpResponse& response) {
    response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"ZOV console\", charset=\"UTF-8\"");
}

// A browser gets the login page; a tool gets the Basic challenge.
void ask_for_login(HttpExchange& exchange) {
    const HttpRequest& request = exchange.request;
    const bool browser = request.header("accept").find("text/html") != std::string::npos && !has_credentials(request);
    if (browser && http_server) {
        http_server->send_file(exchange, home_dir + "html/login.htm");
        exchange.response.status = 401;
        return;
    }
    refuse(exchange.response, 401, "login required");
    challenge_basic(exchange.response);
}

// A printable form of a user name for the log.
std::string loggable(const std::string& user) { return check_user_name(user).empty() ? user : "(unusable name)"; }

void login(HttpExchange& exchange) {
    const HttpRequest& request = exchange.request;
    const std::string user = field(request.body, "user");
    const std::string password = field(request.body, "password");
    const LoginAnswer answer = try_login(users_file(), user, password, request.peer);
    if (answer == LoginAnswer::throttled) {
        log_refusal("login throttled", request.peer,
                    "console login refused for " + loggable(user) + " from " + log_safe(request.peer, 64) +
                        ": too many failed logins, it must wait");
        refuse(exchange.response, 429, "too many failed logins: wait a minute and try again");
        return;
    }
    if (answer != LoginAnswer::accepted) {
        log_refusal("login failed", request.peer,
                    "console login failed for " + loggable(user) + " from " + log_safe(request.peer, 64));
        redirect(exchange.response, console_url_base + "/login.htm?failed=1");
        return;
    }
    const std::string token = start_console_session(user, users_file());
    if (token.empty()) {
        log("console login of " + user + " from " + log_safe(request.peer, 64) + " refused: the session table is full");
        refuse(exchange.response, 503, "no session: too many are open");
        return;
    }
    log("console login of " + user + " from " + log_safe(request.peer, 64));
    redirect(exchange.response, console_url_base + "/qf_san_view.htm");
    exchange.response.headers.emplace_back("Set-Cookie", session_cookie(token, served_over_tls));
}

void logout(HttpExchange& exchange) {
    end_console_session(exchange.request);
    redirect(exchange.response, console_url_base + "/login.htm");
    exchange.response.headers.emplace_back("Set-Cookie", expired_session_cookie(served_over_tls));
}

// Part of every answer: nothing of the console is cached or framed, files
// are taken for the type they are sent as, and only the console's own
// script files run; a page's inline data scripts run when they carry the
// nonce that its answer names (`nonce`, "" for none).
platform::HttpHeaders safety_headers(const std::string& nonce = "") {
    const std::string scripts = nonce.empty() ? "script-src 'self'" : "script-src 'self' 'nonce-" + nonce + "'";
    platform::HttpHeaders headers = {{"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "same-origin"},
            {"Content-Security-Policy",
             "default-src 'self'; " + scripts + "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
             "frame-ancestors 'none'; form-action 'self'"}};
    if (served_over_tls) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    return headers;
}

void add_safety_headers(HttpResponse& response, const std::string& nonce) {
    for (auto& header : safety_headers(nonce)) response.headers.push_back(std::move(header));
}

// Basic credentials that did not log in (counted, not each logged).
void note_failed_basic_login(const HttpRequest& request) {
    if (!has_credentials(request)) return;
    log_refusal("login failed", request.peer, "console login failed (Basic) from " + log_safe(request.peer, 64));
}

// The JSON API answers a missing login with JSON, not with the login page.
void serve_api(HttpExchange& exchange, const std::string& file) {
    const HttpRequest& request = exchange.request;
    const std::string user = authenticated_user(request, users_file());
    if (user.empty()) {
        note_failed_basic_login(request);
        api_error(exchange.response, 401, "log in: HTTP Basic or the console's session");
        challenge_basic(exchange.response);
        return;
    }
    answer_api(request, file, user, exchange.response);
}

void send_metrics(HttpResponse& response) {
    response.content_type = "text/plain; version=0.0.4; charset=utf-8";
    response.body = metrics_text();
}

// `nonce` is set to the nonce of the page served, if one is.
void serve(HttpExchange& exchange, std::string& nonce) {
    HttpRequest& request = exchange.request;
    const std::string file = request.path.size() > console_url_base.size() + 1
                                 ? request.path.substr(console_url_base.size() + 1)
                                 : "";
    if (file.empty()) {
        redirect(exchange.response, console_url_base + "/qf_san_view.htm");
        return;
    }
    if (request.method == "POST" && !same_site(request)) {
        log_refusal("cross-site post", request.peer,
                    "console: refused a POST from another site (" +
                        log_safe(request.header("origin") + request.header("referer")) + ") from " +
                        log_safe(request.peer, 64));
        refuse(exchange.response, 403, "refused: the request comes from another site");
        return;
    }
    if (file == "login" && request.method == "POST") return login(exchange);
    if (file == "logout" && request.method == "POST") return logout(exchange);
    if (is_api_path(file)) return serve_api(exchange, file);
    if (request.translated_path.empty() && file != "metrics") return refuse(exchange.response, 404, "not found");
    if (is_public(file)) return http_server->send_file(exchange, request.translated_path);
    const std::string user = authenticated_user(request, users_file());
    if (user.empty()) {
        note_failed_basic_login(request);
        return ask_for_login(exchange);
    }
    if (file == "metrics") return send_metrics(exchange.response);
    if (!ends_with(file, ".htm")) return http_server->send_file(exchange, request.translated_path);

    const std::string data = request.method == "POST" ? request.body : request.query;
    hand_off_request(request.method, data, user, request.peer);
    std::string path = request.translated_path;
    if (path.size() > 255) path.resize(255);
    nonce = next_page_nonce();
    const PagePicture one_picture;  // every variable of the page from the same refresh
    http_server->server_support(exchange, platform::serve_page_request, page_variable_table(), path);
}

// The library's version callback: the extension's version record.
int extension_version() {
    if (trace_enabled) std::printf("Extension Version - Mjr= %d, Mnr= %d\n", 4, 0);
    return 1;
}

void wait_for_shutdown() {
    if (trace_enabled) std::printf("in wait_for_shutdown()\n");
    if (http_server) http_server->wait_for_shutdown();
}

}  // namespace

int console_request(HttpExchange& exchange) {
    console_requests.fetch_add(1, std::memory_order_relaxed);
    std::string nonce;
    serve(exchange, nonce);
    add_safety_headers(exchange.response, nonce);
    return 1;
}

void start_console() {
    const std::string address = platform::http_address();
    const int port = platform::http_port();
    const ConsoleSettings settings = read_console_settings(program_dir + "zov.ini");
    const bool https = !settings.cert.empty() || !settings.key.empty();
    // Logins, the session cookie and the job commands travel in the clear
    // over plain HTTP: only a client on this machine may reach it.
    if (!https && !is_loopback(address)) {
        log("console not started: plain HTTP is served on a loopback address only, and ZOV_HTTP_ADDRESS is " +
            log_safe(address, 64) + "; name console_cert and console_key in zov.ini to serve HTTPS");
        return;
    }
    served_over_tls = https;
    http_server = std::make_unique<platform::HttpServer>();
    if (https) {
        std::string refused = key_refusal(settings.key);
        if (refused.empty() && settings.cert.empty()) refused = "console_key without console_cert";
        if (refused.empty()) refused = http_server->use_tls(settings.cert, settings.key);
        if (!refused.empty()) {
            log("console not started: " + refused);
            http_server.reset();
            return;
        }
    }
    http_server->set_default_headers(safety_headers());
    http_server->set_connection_note([](const std::string& peer, const std::string& what) {
        log_refusal(what.substr(0, what.find(':')), peer, "console connection from " + log_safe(peer, 64) + " " + what);
    });
    const int started = http_server->startup(address, port, home_dir + "html");
    if (trace_enabled) std::printf("HTTP Server Startup Return Code = %d\n", started);
    if (started != 0) {
        log("console not started: cannot listen on " + address + ":" + std::to_string(port));
        http_server.reset();
        return;
    }
    if (trace_enabled) std::printf("ISAPI URLbase is %s\n", isapi_name.c_str());
    extension_version();
    if (http_server->register_extension(console_url_base, console_request, encode_page_variable) == 0) {
        if (trace_enabled) std::printf("ISAPI Extension %s is started.\n", console_url_base.c_str());
    }
    set_console_sites(console_sites(address, http_server->port(), settings.names, https));
    log(std::string("console at ") + (https ? "https" : "http") + "://" + address + ":" + std::to_string(http_server->port()) + console_url_base + "/ on " +
        platform::HttpServer::system_name());
    if (!has_console_users(users_file())) log("console: no users yet; add one with: zov user NAME");
    shutdown_waiter = std::thread(wait_for_shutdown);
    {
        std::lock_guard<std::mutex> lock(count_writer_mutex);
        count_writer_stop = false;
    }
    count_writer = std::thread(write_counts);
    in_refresh = true;
    build_network_tree();
    in_refresh = false;
}

void stop_console() {
    if (http_server) http_server->shutdown();
    if (shutdown_waiter.joinable()) shutdown_waiter.join();
    {
        std::lock_guard<std::mutex> lock(count_writer_mutex);
        count_writer_stop = true;
    }
    count_writer_wake.notify_all();
    if (count_writer.joinable()) count_writer.join();
    http_server.reset();
}

int console_port() { return http_server ? http_server->port() : 0; }

}  // namespace zov
