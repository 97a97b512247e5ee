// A real Linux host of the simulated SAN (`sim host NAME os=linux`): the
// LUNs the array presents to its adapters become loop devices over the
// units' images, and what a kernel shows of them in sysfs is laid out under
// the host's sysfs root, as /sys has it:
//
//   ROOT/devices/platform/hostH/                       adapter H (its SCSI port)
//     scsi_host/hostH/{scan,proc_name,unique_id}       "- - -" into scan: rescan
//     fc_host/hostH/{port_name,node_name,port_state}
//     rport-H:0-0/targetH:0:0/H:0:0:L/                 one LUN: vendor, model,
//       rev, type (0 disk, 12 the command console LUN), state, delete ("1"
//       into it removes the device), block/loopN (the real /sys entry)
//   ROOT/class/scsi_host/hostH, ROOT/class/fc_host/hostH   links to the above
//   ROOT/bus/scsi/devices/hostH, .../H:0:0:L               likewise
//
// A LUN appears at a rescan of its adapter and is gone at the first rescan
// after the array stopped presenting it (a LUN whose unit now lies
// elsewhere is a new device); one whose unit has blocks only once a copy
// of its image can be one instant while the host writes (image_home.h).
// The host keeps its devices in SAN/hosts/NAME/scsi_devices. Every
// function REQUIRES the SAN directory's lock and answers "" or what went
// wrong.
#pragma once

#include <string>

#include "array_model.h"
#include "host_view.h"

namespace zov::sim {

// The sysfs root of a Linux host when `sim host` names none.
std::string default_sysfs_root(const std::string& san, const std::string& host);
// The root the host's boot laid its tree out under.
std::string linux_sysfs_root(const std::string& san, const std::string& host);

// True when the host's os file says "linux".
bool is_linux_host(const std::string& san, const std::string& host);

// Boots the host: lets go of every device it had, lays out its adapters
// under its sysfs root and scans each of them.
std::string boot_linux_host(const std::string& san, const HostSpec& host, const Subsystem& subsystem);

// True when a Linux host of the SAN was asked for a rescan or a device's
// removal since the last serve_linux_requests (no lock needed).
bool linux_requests_waiting(const std::string& san);

// Carries out those rescans and removals on the array as it is.
std::string serve_linux_requests(const std::string& san, const Subsystem& subsystem);

// Removes every device of every Linux host of the SAN and detaches every
// loop device that sits on one of its images.
std::string release_linux_hosts(const std::string& san);

// What `sansim show DIR host NAME` prints for a Linux host.
std::string show_linux_host(const std::string& san, const std::string& host, const Subsystem& subsystem,
                            std::string& error);

}  // namespace zov::sim
