#include "data_source_stand.h"

#include <gtest/gtest.h>

namespace zov::test {

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

DataSourceStand::DataSourceStand(ServerKind kind, const std::string& dir, const std::string& server_dir)
    : server(kind, server_dir.empty() ? dir + "/server" : server_dir), stand(dir + "/quiex"), dir_(dir) {}

std::string DataSourceStand::start() {
    if (std::string failure = server.start(); !failure.empty()) return failure;
    // The data sources of the test's own odbc.ini, and no others.
    write_file(dir_ + "/odbc.ini", server.odbc_section("Sales", "sales") + server.odbc_section("Nowhere", "nowhere"));
    write_file(dir_ + "/odbcinst.ini", "");
    stand.env().erase("ZOV_QUIEX_SQL");
    stand.env()["ODBCINI"] = dir_ + "/odbc.ini";
    stand.env()["ODBCSYSINI"] = dir_;
    stand.env()["ZOV_QUIEX_PASSWORD"] = "secret";
    // The servers' freeze and thaw are limits a loaded machine must meet, not fixed waits.
    stand.env()["ZOV_LIMIT_FLOOR_MS"] = "60000";
    // The drivers keep a little at exit that quiex cannot free.
    stand.env()["ASAN_OPTIONS"] = "detect_leaks=0";
    return "";
}

std::unique_ptr<Process> DataSourceStand::suspend(const std::vector<std::string>& args) {
    write_file(quiex_run(), " \n");
    auto process = stand.start(args);
    EXPECT_TRUE(eventually([&] { return !file_exists(quiex_run()); })) << process->output();
    return process;
}

bool DataSourceStand::server_shows_freeze() const {
    if (server.kind() == ServerKind::postgresql) {
        return server.query("SELECT state FROM pg_stat_activity WHERE application_name = 'zov quiex Sales'") ==
                   "idle\n" &&
               has(stand.log(), "Data source Sales is frozen.");
    }
    return has(server.query("SELECT state FROM information_schema.processlist WHERE info LIKE 'INSERT%'"),
               "Waiting for backup lock");
}

bool DataSourceStand::session_gone() const {
    if (server.kind() == ServerKind::postgresql) {
        return server.query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zov quiex Sales'") ==
               "0\n";
    }
    return server.query("SELECT count(*) FROM information_schema.processlist WHERE info LIKE 'BACKUP%' OR "
                        "state LIKE 'Waiting for backup lock'") == "0\n";
}

void DataSourceStand::end_quiex_session() const {
    if (server.kind() == ServerKind::postgresql) {
        server.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'zov quiex Sales'");
        return;
    }
    // quiex's session is the one that waits for nothing (a writer's waits for the lock).
    const std::string id = server.query("SELECT id FROM information_schema.processlist WHERE user = 'zov' AND id <> "
                                        "CONNECTION_ID() AND command = 'Sleep'");
    server.query("KILL " + id.substr(0, id.find('\n')));
}

}  // namespace zov::test
