// The application server "app" of a Linux stand with a real database on
// the array: D5 (a mirrorset of two 256 MiB disks, with free disks of that
// size for its clone) is presented to app's own adapter (APP1, port 3),
// holds an ext4 filesystem mounted at DIR/app, and the database server's
// files lie there; quiex on app reaches it as the data source "Sales". A
// writer commits numbered rows from start() to stop().
#pragma once

#include <memory>
#include <string>

#include "database_server.h"
#include "linux_stand.h"

namespace zov::faults {

// How the application's unit and server are made.
struct ApplicationOptions {
    long long disk_blocks = 524288;  // each disk of D5's mirrorset, and the free ones
    bool data_checksums = false;     // PostgreSQL: a cluster whose pages carry checksums
    // The server's files are written to the disk before the writer starts,
    // so that only its commits are on their way when a job begins.
    bool sync_after_setup = true;
};

class ApplicationHost {
public:
    ApplicationHost(LinuxStand& hosts, test::ServerKind kind, ApplicationOptions options = {});
    ~ApplicationHost();
    ApplicationHost(const ApplicationHost&) = delete;
    ApplicationHost& operator=(const ApplicationHost&) = delete;

    // "" once the filesystem is mounted, the server runs there, app knows
    // the data source and the writer commits; else what went wrong.
    std::string start();
    // Ends the writer and the server and unmounts the filesystem.
    void stop();

    const std::string& mount_point() const { return mount_point_; }
    const test::DatabaseServer& server() const { return *server_; }
    const test::Writer& writer() const { return *writer_; }
    test::DatabaseServer& server() { return *server_; }
    std::string server_dir() const { return mount_point_ + "/db"; }

private:
    std::string make_unit();
    std::string mount_filesystem();
    void know_data_source();

    LinuxStand& hosts_;
    test::ServerKind kind_;
    ApplicationOptions options_;
    std::string mount_point_;
    std::unique_ptr<test::DatabaseServer> server_;
    std::unique_ptr<test::Writer> writer_;
    bool mounted_ = false;
};

}  // namespace zov::faults
