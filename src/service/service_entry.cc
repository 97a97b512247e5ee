#include "service/service_entry.h"

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <vector>

#include "client/console_client.h"
#include "console/console_users.h"
#include "core/log.h"
#include "core/run_state.h"
#include "platform/event_log.h"
#include "platform/host.h"
#include "platform/signals.h"
#include "service/main_run.h"
#include "text/text_utils.h"

namespace zov {

namespace {

std::mutex status_mutex;
platform::ServiceStatus current_status;
std::uint32_t next_check_point = 1;  // never reset
std::uint32_t service_exit_code = 0;

const char* name() { return service_name.c_str(); }

// One line of standard input, without echo when it is a terminal.
std::string read_password(const std::string& user) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password for %s: ", user.c_str());
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace

// "zov user NAME [--role viewer|operator|admin] [--remove]": adds a user or
// changes its password (read from standard input); with --role alone a
// listed user only changes its role.
int manage_console_user(int argc, char** argv) {
    const std::string name = argc > 2 ? argv[2] : "";
    bool remove = false;
    std::string role;
    bool usable = !name.empty();
    for (int i = 3; i < argc && usable; ++i) {
        if (std::strcmp(argv[i], "--remove") == 0) {
            remove = true;
        } else if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc && role.empty()) {
            role = argv[++i];
        } else {
            usable = false;
        }
    }
    ConsoleRole checked = role_viewer;
    if (!usable || (remove && !role.empty()) || (!role.empty() && !parse_role(role, checked))) {
        std::fprintf(stderr,
                     "usage: %s user NAME [--role viewer|operator|admin] [--remove]   (the password is read from "
                     "standard input)\n",
                     service_name.c_str());
        return 2;
    }
    const std::string directory = platform::executable_path().substr(0, platform::executable_path().rfind('/') + 1);
    const std::string path = directory + users_file_name;
    const bool listed = !console_user_record(path, name).empty();
    std::string error;
    if (remove) {
        error = remove_console_user(path, name);
    } else if (listed && !role.empty()) {
        error = set_console_role(path, name, role);
    } else {
        error = set_console_user(path, name, read_password(name), role);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (remove) {
        std::printf("%s removed in %s\n", name.c_str(), path.c_str());
    } else {
        std::printf("%s can log in to the console as %s in %s\n", name.c_str(),
                    role_name(console_user_role(path, name)).c_str(), path.c_str());
    }
    return 0;
}

std::string system_error_text() {
    const int error = errno;
    if (error == 0) return "";
    const std::string message = std::strerror(error);
    if (message.empty() || message.size() + 14 > 256) return "";
    char code[16];
    std::snprintf(code, sizeof code, " (0x%x)", static_cast<unsigned>(error));
    return message + code;
}

namespace {

// A failure of the service manager's side, on standard error.
bool manager_failure(const char* what) {
    std::fprintf(stderr, "%s - %s\n", what, system_error_text().c_str());
    return false;
}

}  // namespace

bool install_service() {
    const std::string path = platform::executable_path();
    if (path.empty() || path.size() > 512) {
        std::fprintf(stderr, "Unable to install %s - %s\n", name(), system_error_text().c_str());
        return false;
    }
    platform::ServiceControl& manager = platform::service_control();
    if (!manager.open_manager()) return manager_failure("OpenSCManager failed");
    if (!manager.create_service(service_name, path)) return manager_failure("CreateService failed");
    std::printf("%s installed.\n", name());
    return true;
}

bool remove_service() {
    platform::ServiceControl& manager = platform::service_control();
    if (!manager.open_manager()) return manager_failure("OpenSCManager failed");
    if (!manager.open_service(service_name)) return manager_failure("OpenService failed");
    bool stopped = true;
    if (manager.send_stop(service_name)) {
        std::printf("Stopping %s.", name());
        std::fflush(stdout);
        sleep_seconds(1);
        while (manager.query_state(service_name) == platform::ServiceState::stop_pending) {
            std::printf(".");
            std::fflush(stdout);
            sleep_seconds(1);
        }
        stopped = manager.query_state(service_name) == platform::ServiceState::stopped;
        std::printf(stopped ? "\n%s stopped.\n" : "\n%s failed to stop.\n", name());
    }
    if (!manager.delete_service(service_name)) return manager_failure("DeleteService failed");
    std::printf("%s removed.\n", name());
    return stopped;
}

bool report_status(platform::ServiceState state, std::uint32_t exit_code, std::uint32_t wait_hint_ms) {
    if (console_mode) return true;
    platform::ServiceStatus status;
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        current_status.state = state;
        current_status.accepts_stop = state != platform::ServiceState::start_pending;
        current_status.exit_code = exit_code;
        current_status.wait_hint_ms = wait_hint_ms;
        const bool pending = state == platform::ServiceState::start_pending ||
                             state == platform::ServiceState::stop_pending;
        current_status.check_point = pending ? next_check_point++ : 0;
        status = current_status;
    }
    if (platform::service_control().set_status(status)) return true;
    report_error_event("SetServiceStatus");
    return false;
}

void report_error_event(const std::string& text) {
    if (console_mode) return;
    const int error = errno;
    service_exit_code = static_cast<std::uint32_t>(error);
    char heading[64];
    std::snprintf(heading, sizeof heading, "%s error: %d", name(), error);
    platform::event_log().report(platform::EventType::error, service_name, {heading, text});
}

void report_info_event(const std::string& text) {
    if (console_mode) return;
    platform::event_log().report(platform::EventType::information, service_name, {text});
}

// Runs on the stop handler's thread, which may come while the main thread
// is still opening the run's log.
void request_stop() {
    write_run_log("stopping service");
    report_status(platform::ServiceState::stop_pending, 0, 10000);
    sleep_seconds(3);
    stop_requested = true;
}

void service_control_handler(int control) {
    if (control == platform::control_stop) {
        report_status(platform::ServiceState::stop_pending, 0, 0);
        request_stop();
        return;
    }
    platform::ServiceStatus status;
    {
        std::lock_guard<std::mutex> lock(status_mutex);
        status = current_status;
    }
    report_status(status.state, status.exit_code, status.wait_hint_ms);
}

void console_control_handler() {
    std::printf("Stopping %s.\n", name());
    std::fflush(stdout);
    request_stop();
}

void service_main() {
    if (!platform::service_control().register_control_handler(service_name, service_control_handler)) {
        return;
    }
    if (report_status(platform::ServiceState::start_pending, 0, 3000)) main_run();
    report_status(platform::ServiceState::stopped, service_exit_code, 0);
}

namespace {

void print_usage(FILE* out) {
    std::fprintf(out, "%s install    to install the service\n", name());
    std::fprintf(out, "%s remove     to remove the service\n", name());
    std::fprintf(out, "%s user NAME [--role viewer|operator|admin]  to add a console user, change its password or its "
                      "role (--remove removes it)\n",
                 name());
    std::fprintf(out, "%s verbose    to run the node in the foreground, tracing (Ctrl+C stops it)\n", name());
    std::fprintf(out, "%s job list [--json]                         the saved jobs (from the console)\n", name());
    std::fprintf(out, "%s job show NAME [--json]                    one job's fields\n", name());
    std::fprintf(out, "%s job run NAME [--wait]                     runs a job; --wait follows it to its end\n", name());
    std::fprintf(out, "%s job abort                                 aborts the running job\n", name());
    std::fprintf(out, "%s job history [NAME] [--limit N] [--json]   the runs, newest first\n", name());
    std::fprintf(out, "%s job run-lines ID [--json]                 the lines of one run with their answers\n", name());
    std::fprintf(out, "%s storage [--json]                          the array's units and their methods\n", name());
    std::fprintf(out, "%s nodes [--json]                            the server and its connected clients\n", name());
    std::fprintf(out, "%s --version  to print the version\n", name());
    std::fprintf(out, "%s --help     to print this text\n", name());
    std::fprintf(out, "%s            with no argument: the service, as systemd starts it\n", name());
}

bool is_one_of(const char* argument, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (strcasecmp(argument, word) == 0) return true;
    }
    return false;
}

}  // namespace

int run_command_line(int argc, char** argv) {
    const char* argument = argc > 1 ? argv[1] : "";
    if (is_one_of(argument, {"--help", "-h", "help"})) {
        print_usage(stdout);
        return 0;
    }
    if (is_one_of(argument, {"--version", "-v", "version"})) {
        std::printf("%s %s\n", name(), version_text.c_str());
        return 0;
    }
    if (strcasecmp(argument, "install") == 0) return install_service() ? 0 : 1;
    if (strcasecmp(argument, "remove") == 0) return remove_service() ? 0 : 1;
    if (strcasecmp(argument, "user") == 0) return manage_console_user(argc, argv);
    if (is_client_command(argument)) {
        const std::string path = platform::executable_path();
        return run_client_command(std::vector<std::string>(argv + 1, argv + argc), path.substr(0, path.rfind('/') + 1),
                                  std::cout, std::cerr);
    }
    if (strcasecmp(argument, "verbose") == 0) {
        console_mode = true;
        std::printf("Debugging %s.\n", name());
        std::fflush(stdout);
        platform::watch_stop_signals([](platform::StopSignal) { console_control_handler(); });
        main_run();
        return 0;
    }
    if (*argument != '\0') {
        std::fprintf(stderr, "%s: unknown command \"%s\"\n", name(), argument);
        print_usage(stderr);
        return 2;
    }
    print_usage(stdout);
    std::printf("\nStartServiceCtrlDispatcher being called.\n");
    std::printf("This may take several seconds.  Please wait.\n");
    std::fflush(stdout);
    if (!platform::service_control().run_dispatcher(service_name, service_main)) {
        report_error_event("StartServiceCtrlDispatcher failed.");
        std::fprintf(stderr, "%s: not started by systemd (no notify socket): use \"%s verbose\" to run it by hand\n",
                     name(), name());
        return 1;
    }
    return 0;
}

}  // namespace zov
