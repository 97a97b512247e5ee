#include "platform/service_control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/settings.h"
#include "platform/signals.h"

namespace zov::platform {

namespace {

namespace fs = std::filesystem;

// The program path as one word of a unit's ExecStart=: in double quotes, so
// that a blank in the path does not split it, with the quote and backslash
// escaped and "%" and "$" doubled (systemd's specifiers and variables).
std::string exec_start_word(const std::string& path) {
    std::string word = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') word += '\\';
        if (c == '%' || c == '$') word += c;
        word += c;
    }
    return word + "\"";
}

bool systemd_is_running() { return fs::exists("/run/systemd/system"); }

// Runs a systemctl command quietly; true when it exited with 0.
bool systemctl(const std::string& arguments, std::string* output = nullptr) {
    if (!systemd_is_running()) return false;
    FILE* pipe = popen(("systemctl " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        if (output != nullptr) *output += buffer;
    }
    return pclose(pipe) == 0;
}

bool fail(int error) {
    errno = error;
    return false;
}

// Sends one notification datagram to the socket systemd named at start.
bool notify(const std::string& message) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || *path == '\0') return fail(ENOTCONN);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return fail(ENAMETOOLONG);
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') address.sun_path[0] = '\0';  // abstract namespace
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent = sendto(fd, message.data(), message.size(), 0,
                          reinterpret_cast<sockaddr*>(&address),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    int error = errno;
    close(fd);
    return sent == static_cast<ssize_t>(message.size()) || fail(error);
}

// The unit of the service. It runs as root (it mounts, rescans buses and
// runs the jobs' programs), so the hardening kept is what leaves that work
// alone: no new privileges, no realtime or personality changes, its own
// view of the clock and host name untouched, files it makes private.
std::string unit_text(const std::string& name, const std::string& executable) {
    return "[Unit]\n"
           "Description=" + name + "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" + exec_start_word(executable) + "\n"
           "KillSignal=SIGTERM\n"
           "TimeoutStopSec=30\n"
           "Restart=on-failure\n"
           "RestartSec=5\n"
           "UMask=0077\n"
           "NoNewPrivileges=yes\n"
           "LockPersonality=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "ProtectControlGroups=yes\n"
           "SystemCallArchitectures=native\n\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

class SystemdServiceControl : public ServiceControl {
public:
    bool open_manager() override {
        struct stat info = {};
        if (stat(unit_dir().c_str(), &info) != 0) return false;
        if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
        return access(unit_dir().c_str(), W_OK) == 0;
    }

    bool create_service(const std::string& name, const std::string& executable) override {
        const std::string path = unit_path(name);
        if (fs::exists(path)) return fail(EEXIST);
        std::ofstream unit(path);
        unit << unit_text(name, executable);
        unit.close();
        if (!unit) return fail(EIO);
        // Enabled for start at boot, as "systemctl enable" would link it.
        std::error_code ignored;
        fs::create_directories(wants_dir(), ignored);
        fs::create_symlink("../" + unit_name(name), wants_dir() + "/" + unit_name(name), ignored);
        systemctl("daemon-reload");
        return true;
    }

    bool open_service(const std::string& name) override {
        return fs::exists(unit_path(name)) || fail(ENOENT);
    }

    bool send_stop(const std::string& name) override {
        return systemctl("stop --no-block " + unit_name(name));
    }

    ServiceState query_state(const std::string& name) override {
        std::string state;
        systemctl("is-active " + unit_name(name), &state);
        if (state.rfind("deactivating", 0) == 0) return ServiceState::stop_pending;
        if (state.rfind("activating", 0) == 0) return ServiceState::start_pending;
        if (state.rfind("active", 0) == 0) return ServiceState::running;
        return ServiceState::stopped;
    }

    bool delete_service(const std::string& name) override {
        std::error_code ignored;
        fs::remove(wants_dir() + "/" + unit_name(name), ignored);
        if (unlink(unit_path(name).c_str()) != 0) return false;
        systemctl("daemon-reload");
        return true;
    }

    bool run_dispatcher(const std::string&, const std::function<void()>& service_main) override {
        const char* socket_path = std::getenv("NOTIFY_SOCKET");
        if (socket_path == nullptr || *socket_path == '\0') return fail(ENOTCONN);
        service_main();
        return true;
    }

    bool register_control_handler(const std::string&, std::function<void(int)> handler) override {
        watch_stop_signals([handler](StopSignal) { handler(control_stop); });
        return true;
    }

    bool set_status(const ServiceStatus& status) override {
        switch (status.state) {
            case ServiceState::start_pending:
                return notify("STATUS=start pending\nEXTEND_TIMEOUT_USEC=" +
                              std::to_string(std::uint64_t{status.wait_hint_ms} * 1000));
            case ServiceState::running:
                return notify("READY=1\nSTATUS=running");
            case ServiceState::stop_pending:
                return notify("STOPPING=1\nSTATUS=stop pending");
            case ServiceState::stopped:
                return notify("STATUS=stopped\nERRNO=" + std::to_string(status.exit_code));
        }
        return fail(EINVAL);
    }

private:
    static std::string unit_name(const std::string& name) { return name + ".service"; }
    static std::string unit_path(const std::string& name) { return unit_dir() + "/" + unit_name(name); }
    static std::string wants_dir() { return unit_dir() + "/multi-user.target.wants"; }
};

ServiceControl* installed = nullptr;

}  // namespace

ServiceControl& service_control() {
    static SystemdServiceControl systemd;
    return installed != nullptr ? *installed : systemd;
}

void set_service_control(ServiceControl* replacement) { installed = replacement; }

}  // namespace zov::platform
