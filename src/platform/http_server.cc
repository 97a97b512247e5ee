#include "platform/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/clock.h"
#include "platform/http_waiting_room.h"

namespace zov::platform {

namespace {

// Request threads: a console request may wait minutes for the main loop, so
// there are more of them than form requests a few operators send at once.
// A connection takes one only while it has a whole request to answer (the
// waiting room holds it in between).
constexpr std::size_t request_threads = 64;
constexpr std::size_t keep_alive_requests = 1000;
constexpr int read_timeout_ms = 5000;
constexpr int write_timeout_ms = 10000;
constexpr int next_request_look_ms = 2;
// The library listens with a backlog of 5; bursts of new connections
// (a benchmark, a page with many files) need more.
constexpr int listen_backlog = 256;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string content_type_of(const std::string& path) {
    const std::string name = lower(path);
    if (ends_with(name, ".htm") || ends_with(name, ".html")) return "text/html; charset=iso-8859-1";
    if (ends_with(name, ".js")) return "text/javascript; charset=iso-8859-1";
    if (ends_with(name, ".css")) return "text/css";
    if (ends_with(name, ".png")) return "image/png";
    if (ends_with(name, ".gif")) return "image/gif";
    if (ends_with(name, ".jpg") || ends_with(name, ".jpeg")) return "image/jpeg";
    if (ends_with(name, ".svg")) return "image/svg+xml";
    if (ends_with(name, ".ico")) return "image/x-icon";
    return "application/octet-stream";
}

bool read_whole_file(const std::string& path, std::string& content) {
    if (path.empty()) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    content = buffer.str();
    return true;
}

void not_found(HttpResponse& response) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found\n";
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const char* status_text(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd one{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&one, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (one.revents & (events | POLLHUP | POLLERR)) != 0;
}

void address_and_port(int fd, bool local, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = local ? getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)
                          : getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

// One request of a connection that the waiting room found whole: reads give
// exactly its bytes and then the end, so the library cannot read past the
// request, whatever it makes of the head. Over TLS the room has read the
// request already, and answers go out through the session.
class RequestStream : public httplib::Stream {
public:
    RequestStream(int fd, std::size_t request_bytes, SSL* tls, std::string& inbox)
        : fd_(fd), left_(request_bytes), tls_(tls), inbox_(inbox) {}

    bool is_readable() const override {
        return at_ < filled_ || (left_ > 0 && (tls_ != nullptr || wait_for(fd_, POLLIN, read_timeout_ms)));
    }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, write_timeout_ms); }
    ssize_t read(char* ptr, size_t size) override {
        if (at_ == filled_) {
            if (left_ == 0) return 0;
            ssize_t got = -1;
            if (tls_ != nullptr) {
                got = static_cast<ssize_t>(std::min({left_, sizeof buffer_, inbox_.size()}));
                if (got == 0) return -1;
                std::memcpy(buffer_, inbox_.data(), static_cast<std::size_t>(got));
                inbox_.erase(0, static_cast<std::size_t>(got));
            } else {
                if (!wait_for(fd_, POLLIN, read_timeout_ms)) return -1;
                got = ::recv(fd_, buffer_, std::min(left_, sizeof buffer_), 0);
                if (got <= 0) return got;
            }
            left_ -= static_cast<std::size_t>(got);
            at_ = 0;
            filled_ = static_cast<std::size_t>(got);
        }
        const std::size_t given = std::min(size, filled_ - at_);
        std::memcpy(ptr, buffer_ + at_, given);
        at_ += given;
        return static_cast<ssize_t>(given);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (tls_ == nullptr) {
            if (!wait_for(fd_, POLLOUT, write_timeout_ms)) return -1;
            return ::send(fd_, ptr, size, MSG_NOSIGNAL);
        }
        for (;;) {
            ERR_clear_error();
            const int sent = SSL_write(tls_, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
            if (sent > 0) return sent;
            const int error = SSL_get_error(tls_, sent);
            const short wanted = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (wanted == 0 || !wait_for(fd_, wanted, write_timeout_ms)) return -1;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_and_port(fd_, false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_and_port(fd_, true, ip, port); }
    socket_t socket() const override { return fd_; }
    // Whether the library took the whole request: otherwise what is left
    // of it would be read as the next one.
    bool read_all() const { return left_ == 0 && at_ == filled_; }

private:
    int fd_;
    std::size_t left_;
    SSL* tls_;
    std::string& inbox_;
    char buffer_[4096];
    std::size_t at_ = 0, filled_ = 0;
};

// The library's server, with its connections handed to the waiting room
// instead of a thread each: its accept loop calls process_and_close_socket
// for every new connection, through a task queue that runs it at once.
class RoomServer : public httplib::Server {
public:
    std::function<void(int)> admit;
    bool serve_request(httplib::Stream& stream, bool last, bool& client_closes) {
        return process_request(stream, last, client_closes, nullptr);
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        admit(sock);
        return true;
    }
};

class AtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return "";
}

struct HttpServer::Impl {
    RoomServer server;
    std::thread listener;
    WaitingRoomLimits limits;
    HttpHeaders default_headers;
    std::function<void(const std::string&, const std::string&)> note;
    std::unique_ptr<WaitingRoom> room;
    SSL_CTX* tls = nullptr;
    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<ReadyConnection> queue;
    std::atomic<bool> workers_stop{false};
    std::vector<std::thread> workers;
    std::string document_root;
    std::string url_base;
    ExtensionCallback callback;
    PageEncoder encoder;
    std::mutex mutex;  // guards the registration and the shutdown state
    std::condition_variable shut;
    bool down = false;
    bool started = false;
    std::atomic<bool> listener_done{false};

    void handle(const httplib::Request& req, httplib::Response& res);
    std::string refusal(int status, const std::string& reason) const;
    void work();
    void serve(ReadyConnection connection);
    std::size_t whole_request_within(int fd, int ms) const;
};

std::string HttpServer::Impl::refusal(int status, const std::string&) const {
    const std::string body = std::string(status_text(status)) + "\n";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n";
    for (const auto& [name, value] : default_headers) answer += name + ": " + value + "\r\n";
    return answer + "\r\n" + body;
}

void HttpServer::Impl::work() {
    for (;;) {
        ReadyConnection connection;
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            queue_ready.wait(lock, [this] { return workers_stop || !queue.empty(); });
            if (queue.empty()) return;
            connection = std::move(queue.front());
            queue.pop_front();
        }
        if (workers_stop) {
            room->finish(connection);
            continue;
        }
        serve(std::move(connection));
    }
}

void HttpServer::Impl::serve(ReadyConnection connection) {
    for (;;) {
        RequestStream stream(connection.fd, connection.request_bytes, connection.tls, connection.inbox);
        bool client_closes = false;
        const bool last = connection.served + 1 >= static_cast<int>(keep_alive_requests) || workers_stop;
        const bool answered = server.serve_request(stream, last, client_closes);
        if (!answered || last || client_closes || !stream.read_all()) return room->finish(connection);
        connection.served += 1;
        // A client that keeps its connection sends its next request at once
        // or not for a while: a moment's look saves the trip through the
        // waiting room for the first kind.
        const std::size_t next =
            connection.tls == nullptr ? whole_request_within(connection.fd, next_request_look_ms) : 0;
        if (next == 0) return room->give_back(std::move(connection));
        connection.request_bytes = next;
    }
}

// The size of the whole request that socket `fd` holds within `ms`
// milliseconds, 0 when there is none (yet), or one the room must refuse.
std::size_t HttpServer::Impl::whole_request_within(int fd, int ms) const {
    if (!wait_for(fd, POLLIN, ms)) return 0;
    thread_local std::string seen;
    seen.resize(limits.head.max_head_bytes + limits.head.max_body_bytes + 1);
    const ssize_t got = ::recv(fd, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) return 0;
    const RequestHead head = judge_request_head(std::string_view(seen.data(), static_cast<std::size_t>(got)), limits.head);
    return head.state == RequestHead::complete ? head.head_bytes + head.body_bytes : 0;
}

void HttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    ExtensionCallback handler;
    std::string base;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handler = callback;
        base = url_base;
    }
    const bool under_base =
        !base.empty() && (req.path == base || req.path.rfind(base + "/", 0) == 0);
    if (!under_base || !handler) {
        if (req.path == "/" && !base.empty()) {
            res.status = 303;
            res.set_header("Location", base + "/");
            return;
        }
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    HttpExchange exchange;
    HttpRequest& request = exchange.request;
    request.method = req.method;
    request.path = req.path;
    request.translated_path = translate_path(document_root, req.path.substr(base.size()));
    const std::size_t question = req.target.find('?');
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    request.body = req.body;
    request.peer = req.remote_addr;
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(lower(name), value);
    handler(exchange);
    const HttpResponse& response = exchange.response;
    res.status = response.status;
    // The extension's own headers take the place of the defaults of the same name.
    for (const auto& [name, value] : response.headers) res.headers.erase(name);
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    if (req.method != "HEAD") res.set_content(response.body, response.content_type);
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
    shutdown();
    if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
}

std::string HttpServer::use_tls(const std::string& certificate_file, const std::string& key_file) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return "no TLS context";
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    std::string error;
    if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1) {
        error = "cannot use the certificate " + certificate_file;
    } else if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot use the key " + key_file;
    } else if (SSL_CTX_check_private_key(context) != 1) {
        error = "the key " + key_file + " does not belong to the certificate";
    }
    ERR_clear_error();
    if (!error.empty()) {
        SSL_CTX_free(context);
        return error;
    }
    if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
    impl_->tls = context;
    return "";
}

int HttpServer::startup(const std::string& address, int port, const std::string& document_root) {
    Impl& impl = *impl_;
    if (impl.started) return EALREADY;
    impl.document_root = document_root;
    int listening_socket = -1;
    // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT,
    // which would let a second service bind a port that is taken.
    impl.server.set_socket_options([&listening_socket](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_socket = sock;
    });
    impl.server.new_task_queue = [] { return new AtOnce(); };
    // Headers and body go out in separate writes: without this, Nagle's
    // wait for the client's delayed ACK adds some 40 ms to every answer.
    impl.server.set_tcp_nodelay(true);
    impl.server.set_keep_alive_max_count(keep_alive_requests);
    impl.server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(impl.limits.request_wait).count());
    impl.server.set_read_timeout(read_timeout_ms / 1000);
    impl.server.set_write_timeout(write_timeout_ms / 1000);
    // Also on the library's own answers (a request it cannot parse).
    httplib::Headers defaults;
    for (const auto& [name, value] : impl.default_headers) defaults.emplace(name, value);
    impl.server.set_default_headers(defaults);
    auto handler = [&impl](const httplib::Request& req, httplib::Response& res) { impl.handle(req, res); };
    impl.server.Get(".*", handler);
    impl.server.Post(".*", handler);
    impl.server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error\n", "text/plain");
    });

    errno = 0;
    int bound = port;
    if (port == 0) {
        bound = impl.server.bind_to_any_port(address);
        if (bound < 0) return errno != 0 ? errno : EADDRNOTAVAIL;
    } else if (!impl.server.bind_to_port(address, port)) {
        return errno != 0 ? errno : EADDRINUSE;
    }
    if (listening_socket >= 0) ::listen(listening_socket, listen_backlog);
    port_ = bound;
    impl.started = true;
    auto note = impl.note;
    impl.room = std::make_unique<WaitingRoom>(
        impl.limits,
        [&impl](ReadyConnection connection) {
            {
                std::lock_guard<std::mutex> lock(impl.queue_mutex);
                impl.queue.push_back(std::move(connection));
            }
            impl.queue_ready.notify_one();
        },
        [note](const std::string& peer, const std::string& what) {
            if (note) note(peer, what);
        },
        [&impl](int status, const std::string& reason) { return impl.refusal(status, reason); }, impl.tls);
    impl.server.admit = [&impl](int fd) { impl.room->admit(fd); };
    for (std::size_t i = 0; i < request_threads; ++i) impl.workers.emplace_back([&impl] { impl.work(); });
    impl.listener = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listener_done = true;
    });
    return 0;
}

int HttpServer::register_extension(const std::string& url_base, ExtensionCallback callback, PageEncoder encoder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->started) return 1;
    impl_->url_base = url_base;
    impl_->callback = std::move(callback);
    impl_->encoder = std::move(encoder);
    return 0;
}

void HttpServer::wait_for_shutdown() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->shut.wait(lock, [this] { return impl_->down; });
}

void HttpServer::shutdown() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->down) return;
        impl_->down = true;
    }
    impl_->shut.notify_all();
    if (impl_->started) {
        // The listener may still be on its way into its accept loop.
        // stop() does nothing before the listener has entered its loop.
        while (!impl_->server.is_running() && !impl_->listener_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        impl_->server.stop();
    }
    if (impl_->listener.joinable()) impl_->listener.join();
    {
        std::lock_guard<std::mutex> lock(impl_->queue_mutex);
        impl_->workers_stop = true;
    }
    impl_->queue_ready.notify_all();
    for (std::thread& worker : impl_->workers) worker.join();
    impl_->workers.clear();
    for (const ReadyConnection& connection : impl_->queue) impl_->room->finish(connection);
    impl_->queue.clear();
    impl_->room.reset();
}

void HttpServer::set_default_headers(HttpHeaders headers) { impl_->default_headers = std::move(headers); }

void HttpServer::set_connection_limits(const WaitingRoomLimits& limits) { impl_->limits = limits; }

void HttpServer::set_connection_note(std::function<void(const std::string&, const std::string&)> note) {
    impl_->note = std::move(note);
}

std::size_t HttpServer::connections_held() const { return impl_->room ? impl_->room->held() : 0; }

std::string HttpServer::system_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

int HttpServer::server_support(HttpExchange& exchange, int request_code, const PageVariable* table,
                               const std::string& path) const {
    if (request_code != serve_page_request) return 0;
    std::string page;
    if (!read_whole_file(path, page)) {
        not_found(exchange.response);
        return 1;
    }
    PageEncoder encoder;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        encoder = impl_->encoder;
    }
    exchange.response.content_type = content_type_of(path);
    exchange.response.body = fill_page_variables(page, table, encoder);
    return 1;
}

void HttpServer::send_file(HttpExchange& exchange, const std::string& path) const {
    std::string content;
    if (!read_whole_file(path, content)) {
        not_found(exchange.response);
        return;
    }
    exchange.response.content_type = content_type_of(path);
    exchange.response.body = std::move(content);
}

namespace {

struct Collected {
    std::string text;
};

void collect(void* context, const std::string& text) { static_cast<Collected*>(context)->text += text; }

}  // namespace

std::string fill_page_variables(const std::string& page, const PageVariable* table, const PageEncoder& encoder) {
    std::string out;
    out.reserve(page.size() * 2);
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = page.find("{{", at);
        if (open == std::string::npos) break;
        const std::size_t close = page.find("}}", open + 2);
        if (close == std::string::npos) break;
        const std::string marker = page.substr(open + 2, close - open - 2);
        const std::size_t colon = marker.find(':');
        const std::string encoding = colon == std::string::npos ? "" : marker.substr(0, colon);
        const std::string name = colon == std::string::npos ? marker : marker.substr(colon + 1);
        const PageVariable* found = nullptr;
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), is_name_char) &&
                           std::all_of(encoding.begin(), encoding.end(), is_name_char);
        for (const PageVariable* v = table; plain && v != nullptr && v->name != nullptr; ++v) {
            if (name == v->name) found = v;
        }
        if (found == nullptr) {
            out.append(page, at, close + 2 - at);
            at = close + 2;
            continue;
        }
        out.append(page, at, open - at);
        Collected collected;
        found->callback(&collected, collect);
        if (!encoder || encoder(encoding, name, collected.text)) out += collected.text;
        at = close + 2;
    }
    out.append(page, at, std::string::npos);
    return out;
}

std::string translate_path(const std::string& document_root, const std::string& url_path) {
    std::string relative = url_path;
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    if (relative.empty()) return "";
    if (relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos) return "";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string segment = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == ".." || segment == "." || (segment.empty() && slash != std::string::npos)) return "";
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (relative.back() == '/') return "";
    std::string root = document_root;
    if (!root.empty() && root.back() != '/') root += '/';
    return root + relative;
}

}  // namespace zov::platform
