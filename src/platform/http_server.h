// The console's HTTP server: one listening server that hands every request
// under a registered URL base to that extension's callback, serves files of
// its document tree, and fills a page's server-side variables for the
// extension (the server support request 2001). Built on cpp-httplib.
//
// Server-side variables in a page file are written {{name}} or
// {{encoding:name}}; the server asks the variable's callback for its text
// and hands it to the extension's encoder with the encoding word, so the
// extension decides how a text is made safe for where the page puts it. A
// marker whose name is not in the table stays as it is.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_waiting_room.h"

namespace zov::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;           // "GET", "POST", "HEAD"
    std::string path;             // the URL path, decoded ("/zov/qf_san_view.htm")
    std::string translated_path;  // the document tree file the path names, "" when none may be named
    std::string query;            // the raw query string (after "?"), not decoded
    std::string body;             // the raw request body
    std::string peer;             // the client's address
    std::vector<std::pair<std::string, std::string>> headers;  // names lower case

    // The first header named `name` (lower case), "" when there is none.
    std::string header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/html; charset=iso-8859-1";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One request as the extension's callback sees it: the request and the
// answer that the callback (or the server support call) fills.
struct HttpExchange {
    HttpRequest request;
    HttpResponse response;
};

// A variable's callback writes its text once through `write` with the
// context it was given, and returns 1.
using PageWrite = void (*)(void* context, const std::string& text);
struct PageVariable {
    const char* name;  // nullptr ends a table
    int (*callback)(void* context, PageWrite write);
};

// Makes a variable's text fit the place of its marker: `encoding` is the
// word before ":" in the marker ("" for {{name}}). False drops the marker's
// text (an encoding the extension does not know).
using PageEncoder = std::function<bool(const std::string& encoding, const std::string& name, std::string& text)>;

// The extension's request callback; runs on one of the server's request
// threads, one call per request, and returns 1.
using ExtensionCallback = std::function<int(HttpExchange& exchange)>;

constexpr int serve_page_request = 2001;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();  // shuts down
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before startup: headers of every answer, the library's own and the
    // waiting room's refusals included (an answer of the extension that
    // names one replaces it).
    void set_default_headers(HttpHeaders headers);
    // Before startup: how many connections it holds, and how long a whole
    // request may take to arrive (defaults: WaitingRoomLimits).
    void set_connection_limits(const WaitingRoomLimits& limits);
    // Before startup: told (peer address, what happened) of every
    // connection refused or dropped before its request was answered; runs
    // on the server's own threads.
    void set_connection_note(std::function<void(const std::string& peer, const std::string& what)> note);
    // Before startup: serve HTTPS with the PEM certificate (chain) and key
    // in these files. "" when they can be used, else why not.
    std::string use_tls(const std::string& certificate_file, const std::string& key_file);
    // Connections held now (tests).
    std::size_t connections_held() const;

    // Binds `address`:`port` and starts serving `document_root` on request
    // threads of its own. 0 on success, else an errno-style code (the
    // address is taken or cannot be bound). Once per object.
    int startup(const std::string& address, int port, const std::string& document_root);

    // Requests for `url_base` and everything under it go to `callback`;
    // `encoder` fills the pages of the server support call. 0 when
    // registered, 1 without a started server.
    int register_extension(const std::string& url_base, ExtensionCallback callback, PageEncoder encoder);

    // Blocks until shutdown() is called (from any thread).
    void wait_for_shutdown();
    // Stops accepting, lets running requests finish and ends the request
    // threads. Any thread but a request thread; safe to call twice.
    void shutdown();

    // The port actually bound (useful with port 0), 0 before startup.
    int port() const { return port_; }
    // The machine's name as the system gives it.
    static std::string system_name();

    // The server support call. serve_page_request: answers `exchange` with
    // the page file `path` of the document tree (a path from the request's
    // translated_path), its variables filled from `table`; 404 when the file
    // cannot be read. Returns 1 when handled, 0 for an unknown request code.
    int server_support(HttpExchange& exchange, int request_code, const PageVariable* table,
                       const std::string& path) const;

    // Answers `exchange` with the document tree file `path` as it stands,
    // typed by its name; 404 when it cannot be read.
    void send_file(HttpExchange& exchange, const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<int> port_{0};
};

// The page text with every {{[encoding:]name}} marker of a variable in
// `table` replaced by its encoded text. Any thread.
std::string fill_page_variables(const std::string& page, const PageVariable* table, const PageEncoder& encoder);

// The path of the document tree file that the URL path `url_path` names
// under `document_root`: "" when a segment is "..", empty in the middle,
// or holds a backslash or a NUL byte.
std::string translate_path(const std::string& document_root, const std::string& url_path);

}  // namespace zov::platform
