#include "linux_stand.h"

#include <sys/mount.h>

#include <filesystem>
#include <mutex>

#include "jobs/job_state.h"
#include "jobs/script_generation.h"
#include "loop_device.h"
#include "platform/linux_mounts.h"

namespace zov::faults {

namespace fs = std::filesystem;

namespace {

std::string host_root(const FaultStand& stand, const std::string& host) {
    return stand.san->san() + "/hosts/" + host + "/sys";
}

void rescan(const FaultStand& stand, const std::string& host, int port) {
    test::write_file(host_root(stand, host) + "/class/scsi_host/host" + std::to_string(port) + "/scan", "- - -\n");
}

std::string address(const FaultStand& stand, const std::string& host, int port, int lun) {
    return host_root(stand, host) + "/bus/scsi/devices/" + std::to_string(port) + ":0:0:" + std::to_string(lun);
}

}  // namespace

LinuxStand::LinuxStand()
    : here(fs::weakly_canonical(stand.dir.path()).string()), mount_root(here + "/mnt"),
      archive_dir(here + "/backup") {
    fs::create_directories(archive_dir);
}

LinuxStand::~LinuxStand() { release(); }

std::string LinuxStand::missing() { return sim::loop_devices_missing(); }

std::string LinuxStand::start() {
    if (std::string trouble = stand.start(); !trouble.empty()) return trouble;
    if (stand.mh->stop() != 0) return "mh did not stop";
    const std::string ini = stand.mh->installation().bin() + "zov.ini";
    test::write_file(ini, test::read_file(ini) + "mount_root " + mount_root + "\n");
    if (std::string answer = stand.cli("sim host mh os=linux adapter=10000000C920A7DB:2"); !answer.empty()) {
        return "sim host mh: " + answer;
    }
    // The backup: an archive of what the letter's mount point holds.
    const std::string backup = stand.mh->installation().bin() + "backup.sh";
    test::write_file(backup, "#!/bin/sh\ntar -C '" + mount_root + "'/\"$1\" -cf '" + archive_dir + "'/\"$1\".tar .\n");
    fs::permissions(backup, fs::perms::owner_all);
    return stand.restart_client(*stand.mh) ? "" : "mh did not come back as Linux: " + stand.logs();
}

std::string LinuxStand::device_of(const std::string& host, int port, int lun) const {
    const std::string lun_dir = address(stand, host, port, lun);
    std::string device;
    test::eventually([&] {
        rescan(stand, host, port);
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(lun_dir + "/block", error)) {
            device = "/dev/" + entry.path().filename().string();
        }
        return !device.empty();
    });
    return device;
}

bool LinuxStand::gone(const std::string& host, int port, int lun) const {
    return test::eventually([&] {
        rescan(stand, host, port);
        return !fs::exists(address(stand, host, port, lun));
    });
}

std::string LinuxStand::save(const std::string& name, const std::string& units, const std::string& letter,
                             const std::string& pre, const std::string& post) {
    const JobSpec spec{name, units, "clone", letter, !pre.empty()};
    std::string error;
    stand.save(spec, error);
    if (!error.empty()) return error;
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        current_job.bu_app_name = "./backup.sh " + letter.substr(0, 1);
        current_job.backup_return = "wait";
        if (!pre.empty()) current_job.pre_selected = pre;
        if (!post.empty()) current_job.post_selected = post;
    }
    create_script(spec.name, error);
    return error;
}

std::vector<std::string> LinuxStand::our_mounts() const {
    std::vector<std::string> found;
    for (const platform::MountEntry& m : platform::list_mounts()) {
        if (m.target.rfind(here + "/", 0) == 0) found.push_back(m.target);
    }
    return found;
}

std::vector<std::string> LinuxStand::our_loops() const { return sim::loops_under(here); }

bool LinuxStand::mounted(const std::string& letter) const {
    platform::MountEntry entry;
    return platform::mount_at(letter_path(letter), entry);
}

std::string LinuxStand::archived(const std::string& letter, const std::string& file) const {
    std::string out;
    test::run_program({"/bin/tar", "-xOf", archive(letter), "./" + file}, &out);
    return out;
}

std::string LinuxStand::release() {
    // The last mounted first: a mount over another one goes before it.
    std::vector<std::string> mounts = our_mounts();
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) ::umount2(m->c_str(), MNT_DETACH);
    if (stand.mh) stand.mh->stop();
    if (stand.san) {
        stand.san->kill();
        test::run_program({test::built_program("sansim"), "release", stand.san->san()}, nullptr, stand.san->env());
    }
    sim::detach_loops_under(here);
    if (!test::eventually([&] { return sim::loops_under(here).empty(); })) return "a loop device is left";
    return our_mounts().empty() ? "" : "a mount is left";
}

}  // namespace zov::faults
