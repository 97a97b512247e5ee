// Controller identity and host connections: the host's own Fibre Channel
// adapters now; the controllers' firmware, console LUN and connection list
// come with the array inventory.
#pragma once

#include <string>

namespace zov {

// The world-wide identifiers of this host's adapters, blank-separated; ""
// while the adapter layer is not there.
std::string read_host_wwids(bool trace);

}  // namespace zov
