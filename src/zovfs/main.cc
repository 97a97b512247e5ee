// zovfs: the force-scan tool that the service starts for a bus rescan.
#include "platform/host.h"
#include "zovfs/force_scan_tool.h"

int main(int argc, char** argv) {
    return zov::run_force_scan_tool(zov::platform::executable_path(), argc, argv);
}
