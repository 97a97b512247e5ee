#include "platform/http_client.h"

#include <httplib.h>

namespace zov::platform {

namespace {

std::string why(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection: return "cannot connect";
        case httplib::Error::Read: return "the answer could not be read";
        case httplib::Error::ConnectionTimeout: return "no connection in time";
        case httplib::Error::SSLConnection: return "TLS connection failed";
        case httplib::Error::SSLServerVerification: return "the server's certificate is not trusted";
        default: return "request failed (" + httplib::to_string(error) + ")";
    }
}

template <typename Send>
HttpAnswer send(const HttpCall& call, Send&& request) {
    HttpAnswer answer;
    httplib::Client client(call.base);
    if (!client.is_valid()) {
        answer.error = "not an http:// or https:// address: " + call.base;
        return answer;
    }
    client.set_basic_auth(call.user, call.password);
    client.set_connection_timeout(call.timeout_seconds, 0);
    client.set_read_timeout(call.timeout_seconds, 0);
    client.set_write_timeout(call.timeout_seconds, 0);
    if (!call.ca_file.empty()) client.set_ca_cert_path(call.ca_file);
    httplib::Result result = request(client);
    if (!result) {
        answer.error = why(result.error()) + ": " + call.base;
        return answer;
    }
    answer.status = result->status;
    answer.body = result->body;
    return answer;
}

}  // namespace

HttpAnswer http_get(const HttpCall& call, const std::string& path) {
    return send(call, [&](httplib::Client& client) {
        return client.Get(path, httplib::Headers{{"Accept", "application/json"}});
    });
}

HttpAnswer http_post(const HttpCall& call, const std::string& path) {
    return send(call, [&](httplib::Client& client) {
        return client.Post(path, httplib::Headers{{"Accept", "application/json"}}, "", "application/json");
    });
}

}  // namespace zov::platform
