// The mount host's side of a job's replicas: "mountverify" reserves mount
// slots and settles the LUNs, "mount" waits for the new LUN and gives its
// disk the requested drive letter, "dismount" takes the job's letters away
// and frees its slots, "forcescan" waits until the deleted LUNs have gone.
// Each has an NT 4 and a Windows 2000 form (os_is_nt5). The executor's
// handlers (scripts/) read the command words and pass them here; every
// answer is "" for success or the error text. Main thread only.
#pragma once

#include <string>

namespace zov {

// Windows 2000: "port lun dnum " per dismounted disk not yet seen gone.
extern std::string dismounted_luns;
// The drive letters as last read by an NT 4 mount, dismount or forcescan.
extern std::string letters_used;

struct MountVerifyRequest {
    std::string job;         // lower case
    int offset = 0;          // unit-number offset of the mount connection
    int port = 0;            // the host's SCSI port of the mount connection
    std::string controller;  // the connection's controller
    std::string mount_luns;  // "N " per replica: the suggested LUNs
    std::string mount_sizes; // "N " per replica
    std::string units;       // the subsystem's unit names ("d1 d7 ..."), as sent
};

// Reserves a slot per replica (rebuilding the table first); `verified` gets
// the reserved LUNs, each followed by a blank. The answer is "" or why
// nothing (or not everything) was reserved. zov.mnt is written unless
// Windows 2000 refused the whole job.
std::string mount_verify(const MountVerifyRequest& request, std::string& verified);

// Mounts the replica with LUN `lun` of `job` under `letter` (lower case, no
// colon); `size` the least capacity of its slot (NT 4).
std::string mount_replica(const std::string& job, const std::string& letter, int lun, int size);

// Releases every reservation and takes the drive letters of `job` away.
std::string dismount_job(const std::string& job);

// Windows 2000: rescans until the dismounted LUNs are gone from the host.
std::string forcescan_deleted();

}  // namespace zov
