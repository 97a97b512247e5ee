#include "console/console_settings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zov {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

ConsoleSettings read_console_settings(const std::string& path) {
    ConsoleSettings settings;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string key;
        std::istringstream(line) >> key;
        if (lower(key) == "console_names") std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream words(line);
        words >> key;
        if (lower(key) == "console_names") {
            for (std::string name; words >> name;) settings.names.push_back(lower(name));
        } else if (lower(key) == "console_cert") {
            words >> settings.cert;
        } else if (lower(key) == "console_key") {
            words >> settings.key;
        }
    }
    return settings;
}

}  // namespace zov
