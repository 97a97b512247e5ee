// The node key's file at a node's first start. An installation ships no
// key (a package would give every node the same one): the first start
// makes a random one, readable by its owner only, and says where, so that
// an operator copies the server's key to its clients. Main thread.
#pragma once

#include <string>

namespace zov {

// Makes the key file at `path` when there is none: 32 random bytes as 64
// hex digits and a line end, created 0600 and never opened to others.
// Returns the log line to write ("" when a file was there already, which
// is then left as it is, whatever it holds).
std::string make_node_key_if_missing(const std::string& path);

}  // namespace zov
