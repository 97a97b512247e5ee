// The sansim subcommands: each takes its arguments, prints what a user of
// the command should see and returns the process's exit code
// (0 done, 1 could not run, 2 bad scenario or directive).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace zov::sim {

// sansim serve --dir DIR [--scenario FILE]: runs until `stop` is set.
int serve_command(const std::string& dir, const std::string& scenario, const std::atomic<bool>& stop);
// sansim init DIR [--scenario FILE]: makes the SAN state without serving it.
int init_command(const std::string& dir, const std::string& scenario);
// sansim check FILE: applies the scenario to a scratch SAN and reports the first bad line.
int check_command(const std::string& scenario);
// sansim cli DIR "COMMAND": a controller command or a sim directive on the state in DIR.
int cli_command(const std::string& dir, const std::string& command);
// sansim show DIR host NAME
int show_host_command(const std::string& dir, const std::string& host);
// sansim data DIR NAME: the data image of a unit, storageset or disk.
int data_command(const std::string& dir, const std::string& name);
// sansim release DIR: the Linux hosts let go of their devices, no loop
// device sits on an image of the SAN any more, and the images' home is
// unmounted.
int release_command(const std::string& dir);
// sansim cat DIR HOST LETTER
int cat_command(const std::string& dir, const std::string& host, const std::string& letter);

}  // namespace zov::sim
