// dbserver serve --dir DIR: the simulated database server (see database_server.h).
#include <cstdio>
#include <string>

#include "database_server.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "serve" || std::string(argv[2]) != "--dir") {
        std::fprintf(stderr, "usage: dbserver serve --dir DIR\n");
        return 2;
    }
    zov::dbserver::DatabaseServer server(argv[3]);
    if (!server.serve()) {
        std::fprintf(stderr, "dbserver: cannot listen on %s/sql.sock\n", argv[3]);
        return 1;
    }
    return 0;
}
