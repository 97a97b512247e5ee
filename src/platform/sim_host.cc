#include "platform/sim_host.h"

#include <cctype>

namespace zov::platform {

std::string sim_host_dir(const std::string& san, const std::string& host) {
    std::string name = host;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return san + "/hosts/" + name + "/";
}

}  // namespace zov::platform
