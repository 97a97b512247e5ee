#include "zovfs/force_scan_tool.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "dskvol/dskvol.h"
#include "platform/safe_file.h"
#include "text/text_utils.h"

namespace zov {

namespace {

constexpr int open_attempts = 10;

// Opens `path` for writing, up to 10 attempts a second apart; nullptr when
// it never opened. Only a regular file is written: a link that someone left
// under the name is not followed, a FIFO not waited on.
std::FILE* open_for_writing(const std::string& path) {
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        std::string error;
        const int fd = platform::open_regular_for_writing(path, 0644, error);
        if (fd >= 0) {
            if (std::FILE* file = fdopen(fd, "w")) return file;
            close(fd);
        }
        sleep_seconds(1);
    }
    return nullptr;
}

}  // namespace

std::string force_scan_dir(const std::string& executable) {
    const std::size_t slash = executable.rfind('/');
    return slash == std::string::npos ? "./" : executable.substr(0, slash + 1);
}

int run_force_scan_tool(const std::string& executable, int argc, const char* const* argv) {
    if (argc != 2) return 1;
    std::string word = argv[1];
    to_lower(word);
    if (word != "zovfs") return 1;
    const std::string dir = force_scan_dir(executable);
    if (std::FILE* out = open_for_writing(dir + "zovfs.out")) {
        std::vector<char> report(dskvol_report_size, '\0');
        forceScanDevices(nullptr, report.data());
        std::string text = report.data();
        to_lower(text);
        std::fprintf(out, "%s\n", text.c_str());
        std::fclose(out);
    }
    if (std::FILE* sem = open_for_writing(dir + "zovfs.sem")) {
        std::fputs(" \n", sem);
        std::fclose(sem);
    }
    return 0;
}

}  // namespace zov
