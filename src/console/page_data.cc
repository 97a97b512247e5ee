#include "console/page_data.h"

namespace zov {

void refresh_storage(const std::string&) {}

}  // namespace zov
