// Running a statement while serving the virtual device "ZOVBAK": the main
// thread waits for the database to open the device (or for an ordinary
// statement to end), then answers the database's commands: the backup's
// metadata into the dump file, or out of it for a restore; at the snapshot
// it records the freeze and tells the service that the database is frozen
// (quiex.run goes), and holds the freeze until the resume (freeze_hold.h).
#pragma once

#include <string>

#include "platform/virtual_device.h"
#include "quiex/sql_worker.h"

namespace zov::quiex {

inline const std::string device_name = "ZOVBAK";

struct QuiexRun {
    SqlLogin login;
    std::string database;
    std::string dump_path;
    bool restore_mode = false;
    platform::VirtualDeviceSet device_set;
    bool device_set_made = false;  // only the 2000 commands serve a device
    SqlWorker worker;
    std::string failure;           // why the command could not do its work
    bool snapshot_held = false;    // the database was frozen at a snapshot
    bool freeze_lost = false;      // ... and that freeze did not hold to the resume
};

// Starts `statement` on the worker and serves the device as described;
// false when the statement could not be run, when it failed, or, with
// `device_expected`, it ended before the database opened the device.
// `run.failure` then says why. Without a device set the statement is only
// waited for.
bool exec_sql(QuiexRun& run, const std::string& statement, const std::string& database, bool device_expected);

// The command loop on the opened device, until the database closes it.
void serve_device(QuiexRun& run);

}  // namespace zov::quiex
