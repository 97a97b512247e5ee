// The host this node runs on: its name and its operating system version. In
// simulation the simulated host's flavour (NT 4 or Windows 2000 behaviour)
// decides the version; on Linux the service behaves as on major version 5.
#pragma once

#include <string>

namespace zov::platform {

struct OsVersion {
    int major = 0;
    int minor = 0;
    std::string service_pack;
};

class Host {
public:
    virtual ~Host() = default;
    // The host name as the system gives it (not folded), at most 19 bytes.
    virtual std::string host_name() = 0;
    virtual OsVersion os_version() = 0;
};

// ZOV_HOST_NAME, when set, names the host on either implementation.
Host& host();
void set_host(Host* replacement);  // tests only; nullptr restores the default

// Full path of the running executable, "" when it cannot be found.
std::string executable_path();

}  // namespace zov::platform
