// A client of the console on loopback that can come from any 127.0.0.N
// address, as strangers from many machines would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace zov::test {

// A connection to `port` on 127.0.0.1 from loopback address 127.0.0.`from`,
// with reads and writes limited to patience(); -1 when it cannot be had.
inline int connect_from(int port, int from) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{static_cast<time_t>(patience().count() / 1000), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// A self-signed certificate for "localhost" and its key, made by the
// openssl tool in `dir` (cert.pem, key.pem with mode 0600); false when the
// tool failed.
inline bool make_certificate(const std::string& dir) {
    std::string output;
    const int made = run_program({"/bin/sh", "-c",
                                  "exec openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout \"$0/key.pem\" -out "
                                  "\"$0/cert.pem\" -subj /CN=localhost -days 2",
                                  dir},
                                 &output);
    return made == 0 && ::chmod((dir + "/key.pem").c_str(), 0600) == 0;
}

// One HTTPS exchange on connection `fd` (taken and closed): `request` out,
// the answer up to the server's close in; "" when no TLS session came up.
// The certificate is not checked: the tests make their own.
inline std::string https_exchange(int fd, const std::string& request) {
    std::string answer;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, fd);
    if (fd >= 0 && SSL_connect(tls) == 1 && SSL_write(tls, request.data(), static_cast<int>(request.size())) > 0) {
        char chunk[4096];
        for (int got; (got = SSL_read(tls, chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(got));
    }
    SSL_free(tls);
    SSL_CTX_free(context);
    if (fd >= 0) close(fd);
    return answer;
}

}  // namespace zov::test
