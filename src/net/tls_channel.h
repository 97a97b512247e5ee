// TLS 1.3 over one connected TCP socket, keyed by an external pre-shared
// key: both ends hold the same secret and nothing else, so there are no
// certificates to make, sign or trust. A peer without the key cannot finish
// the handshake; afterwards every record is encrypted and authenticated, so
// a byte changed on the way, a record recorded and sent again, or one made
// up ends the connection before any of its bytes is handed on.
//
// One thread may read while another writes (the node link's receive thread
// and its sender): each call into the TLS library holds the channel's lock,
// and the waits for the socket are taken outside it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

struct ssl_st;

namespace zov {

class TlsChannel {
public:
    enum class Role { client, server };
    // How a read or write ended when it did not succeed.
    enum class Ending {
        none,      // nothing has ended yet
        closed,    // the peer closed the connection, or it was shut down here
        damaged,   // a record failed its check (changed, replayed, injected, cut)
        alert,     // the peer ended it with a TLS alert
        failed,    // the socket failed
    };

    // Works over `socket` (not owned; it is made non-blocking for the
    // channel's life, and its flags are put back at the end, so the channel
    // must go before the socket is closed). Nothing is sent before
    // handshake().
    TlsChannel(int socket, Role role);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The TLS 1.3 handshake with the pre-shared key `psk` (32 bytes) under
    // `identity`, within `limit` of real time. "" when both ends proved the
    // same key; otherwise why not ("no answer in time", "connection closed
    // during the handshake", "wrong node key" (the server's view of a
    // client with another key), "refused by the peer (ALERT)" (what a
    // client with another key sees), "TLS handshake failed: ...").
    // The channel keeps no copy of the key. Before any read or write.
    std::string handshake(const std::string& psk, const std::string& identity, std::chrono::milliseconds limit);

    // Waits for data and reads what has arrived, at most `size` bytes (it
    // goes on past one record while more is there, as a plain receive
    // would). The number of bytes, 0 when the connection has ended (ending()
    // tells how), -1 after a failure. One thread at a time.
    int read(char* buffer, int size);

    // Sends all of `text`: its length, or -1 when the connection has ended.
    // One thread at a time (beside one reader).
    int write(const std::string& text);

    // Whether bytes that arrived wait inside the channel, where a poll of
    // the socket cannot see them. Any thread.
    bool pending() const;

    // Why the connection ended, and the TLS library's reason in words ("" for
    // a plain close). Any thread.
    Ending ending() const;
    std::string reason() const;

private:
    void end(Ending how, const std::string& why);

    const int socket_;
    const Role role_;
    int flags_ = -1;  // the socket's own, put back at the end
    ssl_st* ssl_ = nullptr;
    mutable std::mutex mutex_;  // guards ssl_ calls and the fields below
    Ending ending_ = Ending::none;
    std::string reason_;
};

}  // namespace zov
