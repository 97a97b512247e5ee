// The TCP services database: a services file (ZOV_SERVICES_FILE, default
// /etc/services) read by our own lookup, so that every service-name lookup
// of the system and the entry the service adds use the same file.
#pragma once

#include <string>

namespace zov::platform {

// The port of the first line naming `service` (as its name or an alias) for
// `protocol`, or -1 when the file holds none or cannot be read.
int lookup_service_port(const std::string& service, const std::string& protocol);

}  // namespace zov::platform
