// One outgoing TCP connection, found by host name and service name: the node
// link's client side and the storage-agent session both talk through it.
// Connecting retries every 2 s while a timeout in seconds lasts; sends are
// whole, receives come in chunks of at most 3200 bytes. The node link runs
// it inside TLS (start_tls); the agent session keeps it plain.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/tls_channel.h"

namespace zov {

class ClientSocket {
public:
    static constexpr std::size_t buffer_size = 3200;

    // Sets `connected` false, then connect_by_service with the same arguments.
    // A service the services database does not hold (the main run passes
    // "fake") gives an unconnected object to connect later.
    ClientSocket(const std::string& host, const std::string& service, bool& connected, bool trace,
                 int timeout);
    virtual ~ClientSocket();  // closes the socket
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // `connected` := false; looks up the TCP port of `service` (unknown:
    // returns silently), resolves `host` (platform/name_resolution.h; failure
    // traces "Client gethostbyname() failure:%d\n", plus "WSA error: Host Not
    // Found\n" for 11001) and tries each address with connect_to; the first
    // that connects sets `connected` true. An earlier connection is closed
    // and its descriptor released: the threads that read it must have ended.
    // Host names are the system's own, shorter than 20 bytes.
    void connect_by_service(const std::string& host, const std::string& service, bool& connected,
                            bool trace, int timeout);

    // Connects a new stream socket to `address`:`port` (host byte order).
    // While it fails: traces "agent connect timeout %d\n" with the remaining
    // `timeout` (when positive), takes 2 off it and, while still positive,
    // waits 2 s (sleep_seconds) and tries again with a fresh socket; so 0, 1
    // and 2 mean one attempt. One attempt waits at most 10 s (scaled) for the peer.
    // Like connect_by_service, only when no thread reads this socket.
    bool connect_to(const in_addr& address, int port, bool trace, int timeout);

    // Sends every byte of `text`; its length, or -1 as soon as a send fails
    // (never raises SIGPIPE). Called by at most one thread at a time.
    int write(const std::string& text);

    // Waits for data and sets `out` to what arrived (at most buffer_size
    // bytes). Returns the number of bytes, 0 when the peer closed, -1 on an
    // error or when not connected. Called by at most one thread at a time.
    int read(std::string& out);

    // Closes the connection; a read blocked in another thread returns. The
    // descriptor itself stays reserved until the next connect or the
    // destruction, so a reader that is just entering recv can never reach a
    // socket that reused its number. Any thread.
    void close();

    bool is_open() const { return socket_.load() >= 0; }

    // Makes the connection TLS 1.3 as its client, keyed by the pre-shared
    // `psk` under `identity` (tls_channel.h), within `timeout_ms` of system
    // time (scaled by the clock). "" when the server proved the key: read
    // and write go through TLS from then on, until the next connect.
    // Otherwise why not, and the connection is closed. Before any thread
    // reads the socket.
    std::string start_tls(const std::string& psk, const std::string& identity, int timeout_ms);

    // How the TLS of the connection ended (TlsChannel::Ending::none while it
    // runs, and for a plain connection) and the TLS library's reason. Any
    // thread that may read the socket.
    TlsChannel::Ending tls_ending() const;
    std::string tls_reason() const;

    // The peer's IPv4 address in dotted form, for log lines.
    std::string peer_address() const;

private:
    sockaddr_in address_ = {};
    std::array<char, buffer_size + 1> buffer_ = {};  // room for a terminating zero
    // Closes the descriptors that close() shut down.
    void release_closed();

    std::atomic<int> socket_{-1};
    std::mutex closed_mutex_;
    std::vector<int> closed_;  // shut down, not yet released
    std::uint16_t port_ = 0;  // network byte order
    // Set by start_tls, released with the descriptor it runs on (never
    // while a thread reads).
    std::unique_ptr<TlsChannel> tls_;
};

}  // namespace zov
