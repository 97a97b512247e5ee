#include "platform/settings.h"

#include <cstdlib>

namespace zov::platform {

namespace {

std::string env_text(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

int env_port(const char* name, int fallback) {
    const std::string text = env_text(name, "");
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value <= 0 || value > 65535) return fallback;
    return static_cast<int>(value);
}

}  // namespace

std::string san_dir() { return env_text("ZOV_SAN_DIR", ""); }

std::string sysfs_root() { return env_text("ZOV_SYSFS_ROOT", "/sys"); }
std::string sysfs_root_setting() { return env_text("ZOV_SYSFS_ROOT", ""); }
std::string mount_root_setting() { return env_text("ZOV_MOUNT_ROOT", ""); }

double time_scale() {
    const std::string text = env_text("ZOV_TIME_SCALE", "1");
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    return (*end == '\0' && value > 0) ? value : 1.0;
}

int limit_floor_ms() {
    const std::string text = env_text("ZOV_LIMIT_FLOOR_MS", "0");
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return (*end == '\0' && value > 0 && value <= 3600000) ? static_cast<int>(value) : 0;
}

std::string services_file() { return env_text("ZOV_SERVICES_FILE", "/etc/services"); }
std::string hosts_file() { return env_text("ZOV_HOSTS_FILE", ""); }
int node_port() { return env_port("ZOV_NODE_PORT", 4990); }
std::string http_address() { return env_text("ZOV_HTTP_ADDRESS", "127.0.0.1"); }
int http_port() { return env_port("ZOV_HTTP_PORT", 8080); }
std::string unit_dir() { return env_text("ZOV_UNIT_DIR", "/etc/systemd/system"); }
char agent_digest_padding() {
    const std::string text = env_text("ZOV_AGENT_PADDING", "*");
    return text.size() == 1 && text[0] > ' ' && text[0] < 0x7F ? text[0] : '*';
}

std::string host_name_override() { return env_text("ZOV_HOST_NAME", ""); }

}  // namespace zov::platform
