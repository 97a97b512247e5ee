// The wire of the simulated database server: what quiex's simulated SQL
// layer and the server program send each other over a local stream socket.
// Every message is a block, "TAG LENGTH\n" and LENGTH bytes, so that any
// statement or name (quotes, brackets, line feeds) travels unchanged.
//
// client: login(connection string)      server: ok | diag... failed
// client: exec(statement)               server: (result(kind) diag...)... end
// A result's payload is "success COLUMNS", "info" or "error"; a diag's is
// "NATIVE SEVERITY STATE SQLSTATE message text".
#pragma once

#include <string>

namespace zov::platform {

bool send_block(int fd, const std::string& tag, const std::string& payload);
// False when the peer closed or sent something that is not a block.
bool read_block(int fd, std::string& tag, std::string& payload);

// A Unix stream socket connected to / listening at `path` (-1 on failure).
int connect_local(const std::string& path);
int listen_local(const std::string& path);

}  // namespace zov::platform
