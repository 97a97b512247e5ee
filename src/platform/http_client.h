// A small HTTP(S) client for the command line's calls to the console:
// one GET or POST with HTTP Basic credentials. Any thread.
#pragma once

#include <string>

namespace zov::platform {

struct HttpAnswer {
    int status = 0;     // 0 when no answer came
    std::string body;
    std::string error;  // why no answer came
};

struct HttpCall {
    std::string base;  // "http://host:port" or "https://host:port"
    std::string user, password;
    std::string ca_file;  // for https: the certificate (or its CA) to trust; "" the system's
    int timeout_seconds = 30;
};

HttpAnswer http_get(const HttpCall& call, const std::string& path);
// A POST with an empty body.
HttpAnswer http_post(const HttpCall& call, const std::string& path);

}  // namespace zov::platform
