// The server-side variable table of the console's pages: its names, each
// with a callback that writes the variable's current text once. Request
// threads call the callbacks while the main thread rewrites the texts; each
// callback takes the lock of the text it reads.
#pragma once

#include <string>

#include "platform/http_server.h"

namespace zov {

// The table, ended by a null entry.
const platform::PageVariable* page_variable_table();

// A fresh random nonce for the page this request thread serves next: its
// {{script_nonce}} markers (the page's inline data scripts) get it, and the
// answer's Content-Security-Policy must name it. "" when no random bytes
// could be had (the inline scripts then do not run).
std::string next_page_nonce();

// The text of the variable `name` ("" for an unknown name), as a page gets it
// before encoding.
std::string page_variable_text(const std::string& name);

}  // namespace zov
