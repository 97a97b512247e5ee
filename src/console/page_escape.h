// Escaping of the console's page variables for where a page writes them, so
// that no text from a request, a job file, a node or the controllers can put
// markup or script into a page. A page marker names the encoding:
//   {{name}}, {{html:name}}  HTML text or attribute value (entities)
//   {{js:name}}              inside a JavaScript string literal ('...' or "...")
//   {{lines:name}}           JavaScript statements: the variable's lines of
//                            array assignments ("a[3] = 'text'") with each
//                            value re-escaped; any other line becomes
//                            zov_notes.push('text'), so the page can show it
//   {{raw:name}}             as it stands; only for variables whose text is
//                            fixed by the service (monitor_refresh_meta)
#pragma once

#include <string>

namespace zov {

std::string html_escape(const std::string& text);
std::string js_string_escape(const std::string& text);
std::string js_array_lines(const std::string& text);

// The page encoder of the HTTP server: encodes `text` for `encoding`; false
// for an unknown encoding or raw output of a variable that may not have it.
// A variable's text (but a short one) is escaped once for each place while
// it stays the same: the pages after the first copy its escaped text. Any
// thread.
bool encode_page_variable(const std::string& encoding, const std::string& name, std::string& text);

// How often encode_page_variable escaped a text it keeps, since the start.
long long page_texts_escaped();

}  // namespace zov
