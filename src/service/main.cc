#include <cstdio>

#include "service/service_entry.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return zov::run_command_line(argc, argv);
}
