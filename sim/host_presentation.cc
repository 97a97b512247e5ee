#include "host_presentation.h"

#include "fabric.h"
#include "platform/sim_devices.h"

namespace zov::sim {

std::vector<platform::PresentedUnit> host_presentation(const Subsystem& subsystem) {
    std::vector<platform::PresentedUnit> units;
    for (const PresentedLun& lun : presented_luns(subsystem)) {
        units.push_back({lower(lun.adapter), lun.lun, true, lun.size, lun.unit});
    }
    // In SCSI-3 mode with the command console LUN enabled, every online
    // connection's LUN 0 is the console LUN (no disk), unless a unit is there.
    if (subsystem.ccl && subsystem.scsi_mode == "SCSI-3") {
        for (const Connection& c : subsystem.connections) {
            if (c.online && !c.adapter.empty()) units.push_back({lower(c.adapter), 0, false, 0, ""});
        }
    }
    return units;
}

std::string write_host_presentation(const std::string& san, const Subsystem& subsystem) {
    return platform::write_presented_units(san, host_presentation(subsystem));
}

}  // namespace zov::sim
