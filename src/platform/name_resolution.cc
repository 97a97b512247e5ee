#include "platform/name_resolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace zov::platform {

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void add_unique(std::vector<in_addr>& addresses, in_addr address) {
    for (const in_addr& known : addresses) {
        if (known.s_addr == address.s_addr) return;
    }
    addresses.push_back(address);
}

// Lines "ADDRESS NAME [ALIASES...]"; "#" starts a comment. Lines whose
// address is not IPv4 dotted form are passed over.
std::vector<in_addr> from_hosts_file(const std::string& wanted) {
    std::vector<in_addr> addresses;
    const std::string path = hosts_file();
    if (path.empty()) return addresses;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address_text;
        if (!(words >> address_text)) continue;
        in_addr address = {};
        if (inet_pton(AF_INET, address_text.c_str(), &address) != 1) continue;
        for (std::string name; words >> name;) {
            if (lower(name) == wanted) {
                add_unique(addresses, address);
                break;
            }
        }
    }
    return addresses;
}

}  // namespace

std::vector<in_addr> resolve_host(const std::string& name, int& error) {
    error = 0;
    if (name.empty() || name.find('\0') != std::string::npos) {
        error = host_not_found_error;
        return {};
    }
    std::vector<in_addr> addresses = from_hosts_file(lower(name));
    if (!addresses.empty()) return addresses;

    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        switch (result) {
            case EAI_AGAIN: error = try_again_error; break;
            case EAI_FAIL: error = no_recovery_error; break;
            default: error = host_not_found_error; break;
        }
        return {};
    }
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        add_unique(addresses, reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
    freeaddrinfo(found);
    if (addresses.empty()) error = host_not_found_error;
    return addresses;
}

}  // namespace zov::platform
