#include "application_host.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zov::faults {

namespace fs = std::filesystem;

namespace {

// The unit and the adapter it is presented to, beside faults.scn's.
std::vector<std::string> unit_commands(long long disk_blocks) {
    const std::string size = " " + std::to_string(disk_blocks);
    return {
        "sim disk DISK50000" + size,
        "sim disk DISK50100" + size,
        "sim disk DISK50200" + size,  // free, for the clone
        "sim disk DISK60000" + size,  // free
        "add mirror M5 DISK50000 DISK50100",
        "init M5",
        "add unit D5 M5",
        "set D5 disable_access=all prefer=this",
        "sim connection APP1 os=WINNT controller=this port=1 offset=0 "
        "adapter=1000-0000-C920-B7DB",
        "sim host app os=linux adapter=10000000C920B7DB:3",
        "set D5 enable_access=APP1",
    };
}

constexpr int app_port = 3;
constexpr int unit_lun = 5;

}  // namespace

ApplicationHost::ApplicationHost(LinuxStand& hosts, test::ServerKind kind, ApplicationOptions options)
    : hosts_(hosts), kind_(kind), options_(options), mount_point_(hosts.here + "/app") {}

ApplicationHost::~ApplicationHost() { stop(); }

std::string ApplicationHost::make_unit() {
    for (const std::string& command : unit_commands(options_.disk_blocks)) {
        const std::string answer = hosts_.stand.cli(command);
        if (answer.find("Error") != std::string::npos) return command + ": " + answer;
    }
    return "";
}

std::string ApplicationHost::mount_filesystem() {
    const std::string device = hosts_.device_of("app", app_port, unit_lun);
    if (device.empty()) return "D5 never appeared on app: " + hosts_.stand.san->output();
    std::string output;
    if (test::run_program({"/sbin/mkfs.ext4", "-q", "-F", device}, &output) != 0) return "mkfs.ext4: " + output;
    fs::create_directories(mount_point_);
    if (::mount(device.c_str(), mount_point_.c_str(), "ext4", 0, nullptr) != 0) {
        return "cannot mount " + device + ": " + std::strerror(errno);
    }
    mounted_ = true;
    return "";
}

// quiex on app finds "Sales" in the stand's odbc.ini, and its password in
// the environment (the job line says "-"); the freeze is a limit a loaded
// machine must meet, the hold until the resume a fixed wait of 30 s.
void ApplicationHost::know_data_source() {
    const std::string odbc = hosts_.here + "/odbc";
    fs::create_directories(odbc);
    test::write_file(odbc + "/odbc.ini", server_->odbc_section("Sales", "sales"));
    test::write_file(odbc + "/odbcinst.ini", "");
    auto& env = hosts_.stand.app->env();
    env.erase("ZOV_QUIEX_SQL");
    env["ODBCINI"] = odbc + "/odbc.ini";
    env["ODBCSYSINI"] = odbc;
    env["ZOV_QUIEX_PASSWORD"] = "secret";
    env["ZOV_TIME_SCALE"] = "0.1";
    env["ZOV_LIMIT_FLOOR_MS"] = "60000";
    env["ASAN_OPTIONS"] = "detect_leaks=0";  // the drivers keep a little at exit
}

std::string ApplicationHost::start() {
    // The server's unprivileged user passes through the stand's directory.
    ::chmod(hosts_.here.c_str(), 0755);
    if (std::string trouble = make_unit(); !trouble.empty()) return trouble;
    if (std::string trouble = mount_filesystem(); !trouble.empty()) return trouble;
    server_ = std::make_unique<test::DatabaseServer>(
        kind_, server_dir(),
        test::ServerOptions{.durable = true, .statement_log = true, .data_checksums = options_.data_checksums});
    if (std::string trouble = server_->start(); !trouble.empty()) return trouble;
    // A server that has run a while has its files on the disk: only the
    // writer's commits are still on their way to it.
    if (options_.sync_after_setup) {
        if (const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    know_data_source();
    if (hosts_.stand.app->stop() != 0 || !hosts_.stand.restart_client(*hosts_.stand.app)) {
        return "app did not come back: " + hosts_.stand.logs();
    }
    writer_ = std::make_unique<test::Writer>(server_->connection_string(), server_->quiet_session());
    if (!writer_->connected()) return "the writer did not connect: " + server_->log();
    // A commit back in an earlier second than any freeze to come: quiex's
    // log times its filesystem freeze to the second.
    if (!test::eventually([&] {
            const std::vector<test::Commit> record = writer_->record();
            const long long this_second =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            return record.size() > 10 && record.front().returned / 1000000 < this_second;
        })) {
        return "the writer commits nothing";
    }
    return "";
}

void ApplicationHost::stop() {
    if (writer_) writer_->stop();
    writer_.reset();  // before the server: its thread may wait on it
    server_.reset();
    if (mounted_ && ::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
}

}  // namespace zov::faults
