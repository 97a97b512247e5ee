// The mount slot table: which replicas this node has mounted under which
// drive letters, kept across runs in zov.mnt.
#pragma once

namespace zov {

// Rebuilds the table at start-up from zov.mnt and the host's disks, once the
// last boot time and the adapters are known. Nothing to rebuild yet.
void rebuild_mount_slots(bool trace);

}  // namespace zov
