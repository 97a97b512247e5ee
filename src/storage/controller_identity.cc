#include "storage/controller_identity.h"

namespace zov {

std::string read_host_wwids(bool) { return ""; }

}  // namespace zov
