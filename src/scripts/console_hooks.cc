#include "scripts/console_hooks.h"

namespace zov {

std::function<void(const std::string& mode)> console_refresh_storage;

void refresh_console_storage(const std::string& mode) {
    if (console_refresh_storage) console_refresh_storage(mode);
}

}  // namespace zov
