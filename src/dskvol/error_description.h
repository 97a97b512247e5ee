// The description that ends every failure report of the library: " Error N:
// NAME" for the system error codes with a name, " Error N: " for a few
// codes without one, the bare number for every other code.
#pragma once

#include <string>

namespace zov::dskvol {

// The description of `code`, held in one static buffer that the next call
// overwrites (as the reports always had it).
const char* error_description(int code);

// The symbolic name of `code` ("" when it has none).
std::string error_name(int code);

}  // namespace zov::dskvol
