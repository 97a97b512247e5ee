#include "console/page_data.h"

namespace zov {

std::mutex page_data_mutex;
std::string cspp;
std::string cloneable_units;

void refresh_storage(const std::string&) {}

}  // namespace zov
