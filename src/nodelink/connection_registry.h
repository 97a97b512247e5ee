// The server's registry of accepted client connections: a list of Connection
// records, one per accepted socket, numbered in order of acceptance. The list
// is locked; each record is used by its own receive and send threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/tls_channel.h"

namespace zov {

class ConnectionRegistry;

class Connection {
public:
    // Takes ownership of `socket`, starts with an empty name and adds itself
    // to `registry`, which must outlive it.
    Connection(ConnectionRegistry& registry, int socket, int number);
    ~Connection();  // removes itself from the registry, closes the socket
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Makes the connection TLS 1.3 as its server, keyed by the pre-shared
    // `psk` under `identity` (tls_channel.h), within `limit` of real time.
    // "" when the client proved the key: send_text and receive go through
    // TLS from then on. Otherwise why not. Before its receive and send
    // threads start.
    std::string start_tls(const std::string& psk, const std::string& identity, std::chrono::milliseconds limit);

    // How the connection's TLS ended (TlsChannel::Ending::none while it
    // runs, or before start_tls) and the TLS library's reason. Its threads.
    TlsChannel::Ending tls_ending() const;
    std::string tls_reason() const;

    // One send of the whole text; the number of bytes sent or -1 (callers
    // do not check it). Never raises SIGPIPE.
    int send_text(const std::string& text);

    // One receive into the caller's buffer: bytes received, 0 when the client
    // closed, -1 on an error.
    int receive(char* buffer, int size);

    // Ends a receive blocked in another thread; the socket stays allocated
    // until the record is released.
    void shut_down();

    int number() const { return number_; }
    // The client's host name, learned by the receive thread and read by the
    // send thread.
    std::string name() const;
    void set_name(const std::string& name);

private:
    friend class ConnectionRegistry;
    ConnectionRegistry* registry_;
    int socket_;
    int number_;
    mutable std::mutex name_mutex_;
    std::string name_;
    std::unique_ptr<TlsChannel> tls_;  // set once, before the threads that use it start
    Connection* next_ = nullptr;  // guarded by the registry's lock
};

class ConnectionRegistry {
public:
    ConnectionRegistry() = default;
    // Releases (deletes) every connection still listed: records are made with
    // new and belong to the registry from then on.
    ~ConnectionRegistry();
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Appends `connection` at the end of the list and points it here.
    void add(Connection* connection);
    // Unlinks `connection`; nothing when it is not listed.
    void remove(Connection* connection);

    // Calls `visit` for each listed connection in order of addition, under
    // the lock: `visit` must not add or remove records.
    void for_each(const std::function<void(Connection&)>& visit) const;
    int size() const;

private:
    mutable std::mutex mutex_;
    Connection* head_ = nullptr;
};

}  // namespace zov
