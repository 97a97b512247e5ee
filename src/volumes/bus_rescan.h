// Bus rescans on the mount host: the force-scan tool zovfs run as a
// detached process, its report read back from zovfs.out once zovfs.sem
// appears, and the check whether a report shows a LUN. Main thread only.
#pragma once

#include <string>

namespace zov {

// Runs one rescan through program_dir + "zovfs" and sets `text` to its
// report ("" when none came); logs "timeout waiting for zovfs" when the
// tool took 30 s or more or never signalled. Always 1.
int do_forcescan(std::string& text);

// 1 when the scan report `text` shows LUN `lun` on the adapter with SCSI
// port `port`, claimed, with the product word "rqx80" or "rqx60"; else 0.
int verify_new_lun(const std::string& text, int port, int lun);

}  // namespace zov
