// The fault suite's stand with this machine as Linux hosts of its simulated
// SAN (root and loop devices): the mount host mh boots as Linux, its
// letters under the stand's own mount root (zov.ini mount_root), its
// backup command an archive of what a letter's mount point holds; any other
// node can be made a Linux host with an adapter of its own. Whatever a
// test left mounted under the stand's directory or attached over its
// images goes at release(), also when the test failed.
#pragma once

#include <string>
#include <vector>

#include "fault_stand.h"

namespace zov::faults {

class LinuxStand {
public:
    LinuxStand();
    ~LinuxStand();
    LinuxStand(const LinuxStand&) = delete;
    LinuxStand& operator=(const LinuxStand&) = delete;

    // "" when this machine gives loop devices, else why not.
    static std::string missing();
    // Starts the fault stand and boots mh as Linux behind the adapter of
    // its connection MH1 (port 2); "" or what did not come up.
    std::string start();

    // The block device ("/dev/loopN") of LUN `lun` on `host`'s adapter
    // `port`, rescanned until it is there; "" when it never came.
    std::string device_of(const std::string& host, int port, int lun) const;
    // Rescans until LUN `lun` is gone from the host's tree; false if it stays.
    bool gone(const std::string& host, int port, int lun) const;

    // The console's Save of a clone of `units` mounted on mh under
    // `letter`, the backup of that letter waited for; `pre`/`post` replace
    // the application's suspend and resume lines when given. The job file's
    // error, or "".
    std::string save(const std::string& name, const std::string& units, const std::string& letter,
                     const std::string& pre = "", const std::string& post = "");

    // Mount points under the stand's directory.
    std::vector<std::string> our_mounts() const;
    std::vector<std::string> our_loops() const;
    bool mounted(const std::string& letter) const;
    std::string letter_path(const std::string& letter) const { return mount_root + "/" + letter; }
    std::string archive(const std::string& letter) const { return archive_dir + "/" + letter + ".tar"; }
    // One file of the letter's archive, "" when it holds none.
    std::string archived(const std::string& letter, const std::string& file) const;

    // Unmounts whatever is mounted under the directory, stops mh and the
    // SAN and gives back its loop devices; "" or what is left.
    std::string release();

    FaultStand stand;
    std::string here, mount_root, archive_dir;
};

}  // namespace zov::faults
