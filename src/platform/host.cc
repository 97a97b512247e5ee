#include "platform/host.h"

#include <unistd.h>

#include <climits>
#include <fstream>

#include "platform/settings.h"
#include "platform/sim_host.h"

namespace zov::platform {

namespace {

// The old socket library's host-name call filled a 20-byte buffer.
constexpr std::size_t host_name_limit = 19;

std::string system_host_name() {
    std::string name = host_name_override();
    if (name.empty()) {
        char buffer[HOST_NAME_MAX + 1] = {};
        if (gethostname(buffer, sizeof buffer - 1) == 0) name = buffer;
    }
    return name.substr(0, host_name_limit);
}

class LinuxHost : public Host {
public:
    std::string host_name() override { return system_host_name(); }
    OsVersion os_version() override { return {5, 0, ""}; }
};

class SimulatedHost : public Host {
public:
    explicit SimulatedHost(std::string san) : san_(std::move(san)) {}
    std::string host_name() override { return system_host_name(); }
    OsVersion os_version() override {
        std::ifstream file(sim_host_dir(san_, host_name()) + "os");
        std::string flavour;
        file >> flavour;
        return flavour == "nt4" ? OsVersion{4, 0, ""} : OsVersion{5, 0, ""};
    }

private:
    std::string san_;
};

Host* installed = nullptr;

}  // namespace

Host& host() {
    static LinuxHost linux_host;
    static SimulatedHost simulated(san_dir());
    if (installed != nullptr) return *installed;
    if (!san_dir().empty()) return simulated;
    return linux_host;
}

void set_host(Host* replacement) { installed = replacement; }

std::string executable_path() {
    char buffer[PATH_MAX + 1] = {};
    ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "";
}

}  // namespace zov::platform
