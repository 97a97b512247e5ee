// Host name resolution for every outgoing connection: the hosts file of
// ZOV_HOSTS_FILE first (so simulated hosts and tests can name loopback
// addresses), then the system resolver. IPv4 only, as the node link is.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace zov::platform {

// Error codes, numbered as the old socket library numbered them, so that the
// traces callers print keep their meaning.
constexpr int host_not_found_error = 11001;  // no such name
constexpr int try_again_error = 11002;       // the resolver failed for now
constexpr int no_recovery_error = 11003;     // the resolver failed for good

// The addresses of `name`, in the order to try them; `error` is 0 then. When
// the hosts file has lines for the name (compared case-insensitively, as name
// or alias), their addresses are the answer and the resolver is not asked.
// An empty result comes with one of the codes above. Any thread.
std::vector<in_addr> resolve_host(const std::string& name, int& error);

}  // namespace zov::platform
