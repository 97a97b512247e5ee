#include "dskvol/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>

namespace zov::dskvol {

namespace {

char buffer[report_capacity];
std::size_t used = 0;

}  // namespace

void report_clear() {
    used = 0;
    buffer[0] = '\0';
}

void report_add(const char* format, ...) {
    if (used + 1 >= report_capacity) return;
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(buffer + used, report_capacity - used, format, arguments);
    va_end(arguments);
    if (written < 0) {
        buffer[used] = '\0';
        return;
    }
    used = std::min(report_capacity - 1, used + static_cast<std::size_t>(written));
}

const char* report_text() { return buffer; }

void report_copy(char* out) {
    if (out == nullptr) return;
    std::memcpy(out, buffer, used + 1);
}

}  // namespace zov::dskvol
