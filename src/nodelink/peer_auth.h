// Peer authentication of the node link. A node runs the commands its peers
// send, so before any frame of a new connection is taken in, each end proves
// that it holds the installation's node key (program_dir + "zov.key", the
// same on every node) by a mutual challenge and response. The key itself
// never travels, and no log line, trace or answer text contains it.
//
// Before the first frame, one line each way, in lower-case hex digits:
//   server -> client  "zovauth " + server challenge (32 random bytes)
//   client -> server  HMAC-SHA256(key, server challenge + "client") + " " +
//                     client challenge (32 random bytes)
//   server -> client  HMAC-SHA256(key, client challenge + "server")
// The direction labels keep an answer one side gives from serving as the
// other side's. Frames flow unchanged afterwards.
#pragma once

#include <cstddef>
#include <string>

namespace zov {

class ClientSocket;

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

// HMAC-SHA256(key, challenge + label) as 64 hex digits.
std::string auth_answer(const std::string& key, const std::string& challenge, const std::string& label);

// The server's side, on a freshly accepted socket (not owned, not closed):
// sends the challenge and checks the client's answer within `timeout_ms`.
// "" when the client proved the key and has been answered; otherwise why it
// was refused ("wrong answer", "no answer in time", ...). `leftover` gets
// any bytes the client sent after its answer (the start of its frames).
std::string server_handshake(int socket, const std::string& key, int timeout_ms, std::string& leftover);

// The client's side, on a connected ClientSocket, before client_thread
// reads it: answers the server's challenge and checks the server's answer
// to its own within `timeout_ms` (the socket is closed when that passes).
// "" when the server proved the key; otherwise what the client saw ("no
// challenge in time", "connection closed after our answer", "the server's
// answer is wrong", ...).
// `leftover` gets any bytes after the server's answer (its first frames).
std::string client_handshake(ClientSocket& socket, const std::string& key, int timeout_ms,
                             std::string& leftover);

}  // namespace zov
