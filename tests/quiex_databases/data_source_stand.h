// A real database server named by a data source "Sales" (and "Nowhere",
// a database it lacks) in an odbc.ini of the test's own, with quiex in
// DIR/quiex: the suspend as the service starts it, and the server's own
// view of quiex's freeze.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database_server.h"
#include "quiex_fixture.h"

namespace zov::test {

class DataSourceStand {
public:
    // The server's files in `server_dir` (DIR/server unless given).
    DataSourceStand(ServerKind kind, const std::string& dir, const std::string& server_dir = "");

    // "" once the server answers and quiex is set up for it.
    std::string start();
    // Starts `args` as the service does and waits for quiex.run to go.
    std::unique_ptr<Process> suspend(const std::vector<std::string>& args);
    // The server's own view: quiex's session, named after its backup, is
    // there and idle (PostgreSQL), or a writer's commit waits for the
    // backup lock (MariaDB).
    bool server_shows_freeze() const;
    // No session of quiex's is left, nor a commit waiting for its lock.
    bool session_gone() const;
    // Another session ends quiex's, as an operator would.
    void end_quiex_session() const;

    std::string quiex_run() const { return stand.bin() + "quiex.run"; }

    DatabaseServer server;
    QuiexStand stand;

private:
    std::string dir_;
};

}  // namespace zov::test
