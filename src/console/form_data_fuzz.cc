// Fuzzes what the console does with request text: form fields and buttons,
// the escaping of page variables (no escaped text may hold a character that
// ends its place), page markers and document tree paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/page_escape.h"
#include "console/web_request.h"
#include "platform/http_server.h"

namespace {

std::string fuzzed_value;

int fuzzed(void* context, zov::platform::PageWrite write) {
    write(context, fuzzed_value);
    return 1;
}

const zov::platform::PageVariable table[] = {{"v", fuzzed}, {nullptr, nullptr}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zov::form_value(text, "job_name=");
    zov::form_value(text, "=");
    zov::form_button(text, "Detail");

    const std::string js = zov::js_string_escape(text);
    if (js.find_first_of("'\"<>\n\r") != std::string::npos) std::abort();
    const std::string html = zov::html_escape(text);
    if (html.find_first_of("'\"<>") != std::string::npos) std::abort();
    const std::string lines = zov::js_array_lines(text);
    if (lines.find('<') != std::string::npos || lines.find('>') != std::string::npos) std::abort();

    fuzzed_value = text;
    zov::platform::fill_page_variables(text + "{{js:v}}{{v}}{{lines:v}}{{raw:v}}", table, zov::encode_page_variable);
    const std::string path = zov::platform::translate_path("/root", text);
    if (path.find("/../") != std::string::npos || path.find('\\') != std::string::npos) std::abort();
    return 0;
}
