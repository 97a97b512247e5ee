// The installation a console benchmark serves from: a fresh directory under
// the temporary directory with bin/, log/ and the console's pages as html/,
// named in program_dir, home_dir and log_path. The caller removes it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/run_state.h"

namespace zov::bench {

inline std::filesystem::path make_console_home(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    fs::create_directories(home / "bin");
    fs::create_directories(home / "log");
    fs::copy(fs::path(ZOV_SOURCE_DIR) / "web", home / "html", fs::copy_options::recursive);
    program_dir = (home / "bin").string() + "/";
    home_dir = home.string() + "/";
    log_path = (home / "log" / "bench.log").string();
    return home;
}

}  // namespace zov::bench
