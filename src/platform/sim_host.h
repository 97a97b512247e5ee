// Where a simulated host keeps its state inside the simulated SAN directory.
// The simulator writes these files; the service's simulated facilities read
// them (and append to the application log).
//
//   SAN/hosts/NAME/os               "nt4" or "nt5"
//   SAN/hosts/NAME/system.log       the System log, oldest record first, one
//                                   record a line: "EVENT_ID TIME_WRITTEN"
//                                   (event id in hex with 0x or decimal, time in
//                                   seconds since 1970 UTC); empty: no records
//   SAN/hosts/NAME/adapters         the host's Fibre Channel adapters, one a line:
//                                   "WWID NAME" (16 hexadecimal digits, the
//                                   adapter's name)
//   SAN/hosts/NAME/application.log  records the service writes under "ZOV":
//                                   "error|info SOURCE: STRING | STRING ..."
#pragma once

#include <string>

namespace zov::platform {

// SAN/hosts/NAME/ for `host` (any case; stored lower case).
std::string sim_host_dir(const std::string& san, const std::string& host);

}  // namespace zov::platform
