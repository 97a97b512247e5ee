// The server-side variable table of the console's pages: 36 names, each
// with a callback that writes the variable's current text once. Request
// threads call the callbacks while the main thread rewrites the texts; each
// callback takes the lock of the text it reads.
#pragma once

#include "platform/http_server.h"

namespace zov {

// The table, ended by a null entry.
const platform::PageVariable* page_variable_table();

// The text of the variable `name` ("" for an unknown name), as a page gets it
// before encoding.
std::string page_variable_text(const std::string& name);

}  // namespace zov
