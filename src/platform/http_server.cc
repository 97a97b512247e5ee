#include "platform/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>

namespace zov::platform {

namespace {

// Request threads: a console request may wait minutes for the main loop, and
// a keep-alive connection holds its thread, so the pool is larger than the
// connections a browser and a few tools keep open at once.
constexpr std::size_t request_threads = 64;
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

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return "";
}

struct HttpServer::Impl {
    httplib::Server server;
    std::thread listener;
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
};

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
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    if (req.method != "HEAD") res.set_content(response.body, response.content_type);
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() { shutdown(); }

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
    impl.server.new_task_queue = [] { return new httplib::ThreadPool(request_threads); };
    // Headers and body go out in separate writes: without this, Nagle's
    // wait for the client's delayed ACK adds some 40 ms to every answer.
    impl.server.set_tcp_nodelay(true);
    impl.server.set_keep_alive_max_count(1000);
    impl.server.set_keep_alive_timeout(5);
    impl.server.set_read_timeout(30);
    impl.server.set_write_timeout(30);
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
}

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
