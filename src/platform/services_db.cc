#include "platform/services_db.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace zov::platform {

int lookup_service_port(const std::string& service, const std::string& protocol) {
    std::ifstream file(services_file());
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name, port_and_protocol;
        if (!(words >> name >> port_and_protocol)) continue;
        std::size_t slash = port_and_protocol.find('/');
        if (slash == std::string::npos || port_and_protocol.substr(slash + 1) != protocol) continue;
        bool named = name == service;
        for (std::string alias; !named && words >> alias;) named = alias == service;
        if (!named) continue;
        char* end = nullptr;
        long port = std::strtol(port_and_protocol.c_str(), &end, 10);
        if (end == port_and_protocol.c_str() + slash && port > 0 && port <= 65535) {
            return static_cast<int>(port);
        }
    }
    return -1;
}

}  // namespace zov::platform
