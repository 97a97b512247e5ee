// Peer authentication of the node link. A node runs the commands its peers
// send, so every connection runs inside TLS 1.3 keyed by the installation's
// node key (program_dir + "zov.key", the same on every node) as an external
// pre-shared key: a peer that does not hold it cannot finish the handshake,
// and nothing it sends is taken in. The key itself never travels (the
// handshake proves it), and no log line, trace or answer text contains it.
// Frames flow unchanged inside the TLS records.
#pragma once

#include <cstddef>
#include <string>

#include "net/tls_channel.h"

namespace zov {

class ClientSocket;
class Connection;

// How long a peer has for its part of the exchange before it is refused, in
// system time: the clock scales it like every wait (platform/clock.h).
constexpr int peer_auth_timeout_ms = 5000;
// Shortest key accepted (the installation writes 64 hex digits).
constexpr std::size_t node_key_min_size = 16;

// program_dir + "zov.key".
std::string node_key_path();

// Reads the node key at `path`: its first line without trailing blanks and
// line ends. False with `error` set (a log line naming the path, never the
// key) when the file is missing or unreadable ("no node key: " + path), when
// group or others have any access to it (it is refused then, as a key others
// may have read proves nothing), when it is not a plain file, or when the
// key is shorter than node_key_min_size. Any thread.
bool read_node_key(const std::string& path, std::string& key, std::string& error);

// The identity under which a node offers the key (it travels in the clear).
extern const char* const node_link_identity;

// The TLS pre-shared key made from the node key: 32 bytes of HKDF-SHA256
// with a label of the node link's own, so that the key file's text is used
// for nothing else as it stands. "" when the library fails. Any thread.
std::string node_link_psk(const std::string& key);

// The server's side, on a freshly accepted connection: the TLS handshake
// with the node key within `timeout_ms` (scaled). "" when the client proved
// the key, and the connection's frames go through TLS from then on;
// otherwise why it was refused ("wrong node key", "no answer in time",
// "TLS handshake failed: ...").
std::string server_handshake(Connection& connection, const std::string& key, int timeout_ms);

// The client's side, on a connected ClientSocket, before client_thread
// reads it: the TLS handshake with the node key within `timeout_ms` (the
// socket is closed when it fails). "" when the server proved the key;
// otherwise what the client saw ("refused by the peer (ALERT)" when the
// server holds another key, "connection closed during the handshake", "no
// answer in time", ...).
std::string client_handshake(ClientSocket& socket, const std::string& key, int timeout_ms);

// The log line for a link whose TLS ended in other ways than a plain close
// ("" for a plain close or while it runs): "damaged or injected data from "
// + address + ", connection closed (" + reason + ")" when a record failed its
// check, "link with " + address + " ended by the peer (" + reason + ")" for
// an alert the peer sent, "link with " + address + " failed (" + reason +
// ")" otherwise.
std::string tls_ending_text(TlsChannel::Ending ending, const std::string& reason, const std::string& address);

}  // namespace zov
