#include "service/external_command.h"

namespace zov {

// Requests are taken once the command executor exists to run them.
void check_external_command(int&) {}

}  // namespace zov
