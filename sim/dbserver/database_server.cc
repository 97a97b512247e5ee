#include "database_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/sql_wire.h"
#include "platform/virtual_device.h"
#include "sql_statements.h"

namespace zov::dbserver {

namespace {

using platform::send_block;

constexpr std::size_t metadata_size = 10000;
constexpr std::size_t transfer_block = 4096;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void diag(int fd, int native, int severity, int state, const std::string& sqlstate, const std::string& text) {
    send_block(fd, "diag",
               std::to_string(native) + " " + std::to_string(severity) + " " + std::to_string(state) + " " +
                   sqlstate + " " + text);
}

void error_result(int fd, int native, int severity, const std::string& sqlstate, const std::string& text) {
    send_block(fd, "result", "error");
    diag(fd, native, severity, 1, sqlstate, text);
}

void terminating(int fd, const char* verb) {
    diag(fd, 3013, 16, 1, "42000", std::string(verb) + " DATABASE is terminating abnormally.");
}

bool completed(platform::VirtualDeviceClient& device, const platform::VdCommand& command,
               platform::VdCompletion& completion) {
    return device.send(command, completion) == platform::vd_ok && completion.code == 0;
}

}  // namespace

std::string backup_metadata(const std::string& database) {
    std::string data = "ZOVSIM BACKUP\nsize " + std::to_string(metadata_size) + "\ndatabase " + database + "\n";
    while (data.size() < metadata_size) data += "metadata page " + std::to_string(data.size()) + "\n";
    data.resize(metadata_size);
    return data;
}

DatabaseServer::DatabaseServer(std::string dir) : dir_(std::move(dir)) {}

bool DatabaseServer::serve() {
    const int listener = platform::listen_local(dir_ + "/sql.sock");
    if (listener < 0) return false;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([this, fd] {
            serve_connection(fd);
            ::close(fd);
        }).detach();
    }
}

void DatabaseServer::serve_connection(int fd) {
    Session session;
    std::string tag, payload;
    while (platform::read_block(fd, tag, payload)) {
        if (tag == "login") login(fd, session, payload);
        if (tag == "exec" && session.logged_in) execute(fd, session, payload);
        if (tag == "exec" && !session.logged_in) return;
    }
}

void DatabaseServer::login(int fd, Session& session, const std::string& connection_string) {
    auto attributes = parse_connection_string(connection_string);
    const bool trusted = lower(attributes["TRUSTED_CONNECTION"]) == "yes" || attributes.count("UID") == 0;
    if (!trusted && !login_accepted(attributes["UID"], attributes["PWD"])) {
        diag(fd, 18456, 14, 1, "28000", "[ZOV][simulated server]Login failed for user '" + attributes["UID"] + "'.");
        send_block(fd, "failed", "");
        return;
    }
    if (attributes.count("DATABASE") != 0 && !known_database(attributes["DATABASE"], session.database)) {
        diag(fd, 4060, 11, 1, "42000",
             "[ZOV][simulated server]Cannot open database \"" + attributes["DATABASE"] +
                 "\" requested by the login. The login failed.");
        send_block(fd, "failed", "");
        return;
    }
    session.logged_in = true;
    send_block(fd, "ok", "");
}

void DatabaseServer::execute(int fd, Session& session, const std::string& text) {
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    record("statement", shown);
    const Statement s = parse_statement(text);
    std::string name;
    switch (s.kind) {
        case StatementKind::syntax_error:
            error_result(fd, 102, 15, "42000", "Incorrect syntax near '" + s.near + "'.");
            break;
        case StatementKind::checkpoint:
            record("checkpoint", session.database);
            send_block(fd, "result", "success 0");
            break;
        case StatementKind::freeze_io:
        case StatementKind::thaw_io:
            if (!known_database(s.database, name)) {
                error_result(fd, 2520, 16, "42000", "Could not find database '" + s.database + "'.");
                break;
            }
            record(s.kind == StatementKind::freeze_io ? "freeze" : "thaw", name);
            send_block(fd, "result", "info");
            diag(fd, 2528, 10, 1, "01000", "DBCC execution completed.");
            break;
        case StatementKind::backup_snapshot:
        case StatementKind::restore_snapshot:
            if (!known_database(s.database, name)) {
                error_result(fd, 911, 16, "42000", "Could not locate entry in sysdatabases for database '" +
                                                       s.database + "'.");
                terminating(fd, s.kind == StatementKind::backup_snapshot ? "BACKUP" : "RESTORE");
                break;
            }
            if (s.kind == StatementKind::backup_snapshot) backup(fd, name, s.device);
            if (s.kind == StatementKind::restore_snapshot) restore(fd, name, s.device);
            break;
    }
    send_block(fd, "end", "");
}

// Writes the metadata, flushes, and holds the database frozen from the
// snapshot command until its completion.
void DatabaseServer::backup(int fd, const std::string& database, const std::string& device_name) {
    platform::VirtualDeviceClient device;
    if (device.open(device_name) != platform::vd_ok) {
        error_result(fd, 3201, 16, "42000", "Cannot open backup device '" + device_name + "'.");
        terminating(fd, "BACKUP");
        return;
    }
    const std::string metadata = backup_metadata(database);
    platform::VdCompletion completion;
    bool ok = true;
    for (std::size_t at = 0; ok && at < metadata.size(); at += transfer_block) {
        platform::VdCommand write{platform::vdc_write, 0, {}};
        const std::string block = metadata.substr(at, transfer_block);
        write.data.assign(block.begin(), block.end());
        write.size = write.data.size();
        ok = completed(device, write, completion);
    }
    ok = ok && completed(device, platform::VdCommand{platform::vdc_flush, 0, {}}, completion);
    if (ok) {
        record("freeze", database);
        ok = completed(device, platform::VdCommand{platform::vdc_snapshot, 0, {}}, completion);
        record("thaw", database);
    }
    device.close();
    if (!ok) {
        error_result(fd, 3271, 16, "42000", "A nonrecoverable I/O error occurred on device '" + device_name + "'.");
        terminating(fd, "BACKUP");
        return;
    }
    record("backup", database);
    send_block(fd, "result", "info");
    diag(fd, 3014, 10, 1, "01000", "BACKUP DATABASE successfully processed 0 pages.");
}

// Reads the metadata back, checks that it is this database's, and has the
// snapshot mounted.
void DatabaseServer::restore(int fd, const std::string& database, const std::string& device_name) {
    platform::VirtualDeviceClient device;
    if (device.open(device_name) != platform::vd_ok) {
        error_result(fd, 3201, 16, "42000", "Cannot open backup device '" + device_name + "'.");
        terminating(fd, "RESTORE");
        return;
    }
    std::string metadata;
    platform::VdCompletion completion;
    bool ok = true;
    while (ok && metadata.size() < metadata_size) {
        const std::size_t want = std::min(transfer_block, metadata_size - metadata.size());
        ok = completed(device, platform::VdCommand{platform::vdc_read, want, {}}, completion) &&
             completion.transferred == want;
        metadata.append(completion.data.begin(), completion.data.end());
    }
    if (!ok || metadata != backup_metadata(database)) {
        device.close();
        error_result(fd, 3241, 16, "42000",
                     "The media family on device '" + device_name + "' is incorrectly formed. (completion " +
                         std::to_string(completion.code) + ")");
        terminating(fd, "RESTORE");
        return;
    }
    ok = completed(device, platform::VdCommand{platform::vdc_mount_snapshot, 0, {}}, completion);
    device.close();
    if (!ok) {
        error_result(fd, 3271, 16, "42000", "The snapshot of '" + database + "' was not mounted.");
        terminating(fd, "RESTORE");
        return;
    }
    record("restore", database);
    send_block(fd, "result", "info");
    diag(fd, 3014, 10, 1, "01000", "RESTORE DATABASE successfully processed 0 pages.");
}

// Names compare without regard to case, as the server's default collation does.
bool DatabaseServer::known_database(const std::string& name, std::string& canonical) {
    if (lower(name) == "master") {
        canonical = "master";
        return true;
    }
    std::ifstream file(dir_ + "/databases");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && lower(line) == lower(name)) {
            canonical = line;
            return true;
        }
    }
    return false;
}

bool DatabaseServer::login_accepted(const std::string& user, const std::string& password) {
    std::ifstream file(dir_ + "/logins");
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos && lower(line.substr(0, blank)) == lower(user) &&
            line.substr(blank + 1) == password) {
            return true;
        }
    }
    return false;
}

void DatabaseServer::record(const std::string& event, const std::string& name) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::lock_guard<std::mutex> lock(journal_mutex_);
    std::FILE* file = std::fopen((dir_ + "/journal").c_str(), "a");
    if (file == nullptr) return;
    std::fprintf(file, "%lld %s %s\n", static_cast<long long>(now), event.c_str(), name.c_str());
    std::fclose(file);
}

}  // namespace zov::dbserver
