// The node's settings, read once at start-up from zov.ini in program_dir, and
// the services-file entry that lets clients find the server's node-link port.
#pragma once

namespace zov {

// Sets the configuration values of run_state.h from program_dir + "zov.ini".
// Lines are lower-cased whole (but for the agent directory of "zarn", whose
// case this file system keeps); the first word is the key, the last line of a
// key wins, unknown keys are ignored. Waits (logging every 5 s) while the file
// cannot be opened, until it can or a stop is requested. True when the file
// names a server (and, on the server, a storage host); logged either way.
// False without a word when a stop ended the wait (stop_requested tells).
bool read_configuration();

// Adds the line "zov  4990/tcp" to the services file when no "zov 4990/tcp"
// entry is there. Silent: a file that cannot be opened leaves things as they are.
void update_services_file();

}  // namespace zov
