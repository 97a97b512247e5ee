// sansim: the simulated SAN (storage agent, controllers, fabric, hosts).
#include <signal.h>

#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "san_commands.h"

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested = true; }

int usage();
int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "sansim: " << e.what() << "\n";
        return 1;
    }
}

namespace {

int usage() {
    std::cerr << "usage: sansim serve --dir DIR [--scenario FILE]\n"
                 "       sansim init DIR [--scenario FILE]\n"
                 "       sansim check SCENARIO\n"
                 "       sansim cli DIR \"COMMAND\"\n"
                 "       sansim show DIR host NAME\n"
                 "       sansim data DIR NAME\n"
                 "       sansim cat DIR HOST LETTER\n"
                 "       sansim release DIR\n";
    return 1;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string verb = args[0];
    if (verb == "serve" || verb == "init") {
        std::string dir, scenario;
        std::size_t i = 1;
        if (verb == "init" && i < args.size() && args[i].rfind("--", 0) != 0) dir = args[i++];
        for (; i < args.size(); ++i) {
            if (args[i] == "--dir" && i + 1 < args.size()) {
                dir = args[++i];
            } else if (args[i] == "--scenario" && i + 1 < args.size()) {
                scenario = args[++i];
            } else {
                return usage();
            }
        }
        if (dir.empty()) return usage();
        if (verb == "init") return zov::sim::init_command(dir, scenario);
        struct sigaction action {};
        action.sa_handler = request_stop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        signal(SIGPIPE, SIG_IGN);
        return zov::sim::serve_command(dir, scenario, stop_requested);
    }
    if (verb == "check" && args.size() == 2) return zov::sim::check_command(args[1]);
    if (verb == "cli" && args.size() == 3) return zov::sim::cli_command(args[1], args[2]);
    if (verb == "show" && args.size() == 4 && args[2] == "host") return zov::sim::show_host_command(args[1], args[3]);
    if (verb == "data" && args.size() == 3) return zov::sim::data_command(args[1], args[2]);
    if (verb == "release" && args.size() == 2) return zov::sim::release_command(args[1]);
    if (verb == "cat" && args.size() == 4) return zov::sim::cat_command(args[1], args[2], args[3]);
    return usage();
}

}  // namespace
