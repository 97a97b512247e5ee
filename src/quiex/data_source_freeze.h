// A suspend held through an ODBC data source of odbc.ini, for the database
// servers that freeze per session: PostgreSQL (the non-exclusive backup
// mode), MariaDB (BACKUP STAGE up to BLOCK_COMMIT) and MySQL (FLUSH TABLES
// WITH READ LOCK). What the data source is comes from its driver's DBMS
// name. A worker thread opens one session, freezes, flushes what the
// server keeps in memory of its files, has the data directory's filesystem
// written to the device (a split copies the device alone), and holds the
// session, asking it once a second whether it is still the same session,
// while the main thread tells the service (quiex.run goes) and waits for
// the resume (freeze_hold.h); then the worker thaws and disconnects. With
// the filesystem too (SUSPENDDBFS), the data directory's filesystem is
// frozen after the database and thawed before it. The server ends such a
// freeze by itself when the session ends, so quiex ends its process rather
// than wait past its limits for a server that does not answer.
#pragma once

#include <string>
#include <vector>

#include "quiex/freeze_hold.h"
#include "quiex/sql_worker.h"

namespace zov::quiex {

enum class DatabaseKind { postgresql, mariadb, mysql, other };

// The kind a driver's DBMS name stands for.
DatabaseKind kind_of_dbms(const std::string& dbms_name);

// The statements of a freeze and of its thaw, in order. `keeps_label`: the
// thaw's first row holds the backup label (and tablespace map) that a copy
// of the data directory needs beside it.
struct FreezePlan {
    std::vector<std::string> freeze;
    // After the freeze: what the server then writes of what it holds in
    // memory (tables that keep no log, the log's buffer) to its files.
    std::vector<std::string> flush;
    // After the flush, asked for where the login may: a failure is logged,
    // not the freeze's end (MariaDB: a checkpoint of the Aria log, without
    // which a copy recovers Aria tables made since the last one short).
    std::vector<std::string> checkpoint;
    std::string data_directory;  // gives the server's data directory
    std::string session_id;      // gives the session's own id: the check that it still holds
    std::vector<std::string> thaw;
    bool keeps_label = false;
};

// `version` as the driver gives it ("15.0.18", "10.11.0019"); `label` names
// the backup in the server's own records.
FreezePlan freeze_plan(DatabaseKind kind, const std::string& version, const std::string& label);

// "DSN=source", with the login unless it is a trusted one (then the data
// source's own settings and the operating system's user decide).
std::string data_source_connection(const SqlLogin& login, const std::string& source);

// How long the freeze waits for Aria's checkpoint to be written, in seconds
// before ZOV_TIME_SCALE (and no shorter than the limit floor).
inline constexpr int checkpoint_limit_seconds = 10;

// Time limits of the held freeze, in seconds before ZOV_TIME_SCALE (and no
// shorter than ZOV_LIMIT_FLOOR_MS): for the freeze to be made, flushed and
// written to the device (the service gives up after 60 checks of
// quiex.run) and for the thaw to end once asked for.
inline constexpr int freeze_made_limit_seconds = 60;
inline constexpr int thaw_limit_seconds = 60;

// The whole suspend through `source`, with the filesystem of its data
// directory frozen too when `with_filesystem`. The label goes to
// `dump_path` (and `dump_path` + ".tablespace_map" when the server gave one).
HoldResult hold_data_source_freeze(const SqlLogin& login, const std::string& source, const std::string& dump_path,
                                   bool with_filesystem);

}  // namespace zov::quiex
