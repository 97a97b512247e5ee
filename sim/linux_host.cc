#include "linux_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "block_layout.h"
#include "cli_show.h"
#include "fabric.h"
#include "host_presentation.h"
#include "image_home.h"
#include "image_store.h"
#include "loop_device.h"
#include "platform/sim_host.h"
#include "state_store.h"

namespace zov::sim {

namespace fs = std::filesystem;

namespace {

const char* const array_vendor = "RQXCORP ";
const char* const disk_model = "RQX80           ";
const char* const console_model = "RQX80CCL        ";
const char* const array_revision = "V86P";
constexpr int disk_type = 0;
constexpr int controller_type = 12;  // a storage array controller: no block device

// One LUN the host sees, and what presents it.
struct LinuxDevice {
    int host = 0;  // the adapter's SCSI port
    int lun = 0;
    bool disk = true;
    std::string unit;
    std::string device;   // "/dev/loopN", "-" for none
    std::string image;    // its backing file
    std::uint64_t inode = 0;
    std::int64_t offset = 0;  // bytes
    std::int64_t size = 0;
};

struct LinuxAdapter {
    int host = 0;
    std::string wwid;  // lower case
};

std::string address(int host, int lun) {
    return std::to_string(host) + ":0:0:" + std::to_string(lun);
}

std::string host_dir(const std::string& root, int host) {
    return root + "/devices/platform/host" + std::to_string(host);
}

std::string device_dir(const std::string& root, int host, int lun) {
    const std::string h = std::to_string(host);
    return host_dir(root, host) + "/rport-" + h + ":0-0/target" + h + ":0:0/" + address(host, lun);
}

std::string scan_file(const std::string& root, int host) {
    return host_dir(root, host) + "/scsi_host/host" + std::to_string(host) + "/scan";
}

std::string devices_file(const std::string& san, const std::string& host) {
    return platform::sim_host_dir(san, host) + "scsi_devices";
}

std::string first_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string put(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    file.close();
    return file ? "" : "cannot write " + path;
}

std::int64_t file_size(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::uint64_t inode_of(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<LinuxAdapter> read_adapters(const std::string& san, const std::string& host) {
    std::vector<LinuxAdapter> adapters;
    std::ifstream file(platform::sim_host_dir(san, host) + "adapters");
    std::string wwid, name;
    while (file >> wwid >> name) {
        int port = 0;
        if (std::sscanf(name.c_str(), "Scsi%d:", &port) == 1) adapters.push_back({port, lower(wwid)});
    }
    return adapters;
}

std::vector<LinuxDevice> read_devices(const std::string& san, const std::string& host) {
    std::vector<LinuxDevice> devices;
    std::ifstream file(devices_file(san, host));
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        LinuxDevice d;
        std::string kind;
        if (in >> d.host >> d.lun >> kind >> d.unit >> d.device >> d.inode >> d.offset >> d.size) {
            std::getline(in >> std::ws, d.image);  // the rest of the line: a path may hold blanks
            d.disk = kind == "disk";
            devices.push_back(d);
        }
    }
    return devices;
}

std::string write_devices(const std::string& san, const std::string& host, const std::vector<LinuxDevice>& devices) {
    std::ostringstream out;
    for (const LinuxDevice& d : devices) {
        out << d.host << " " << d.lun << " " << (d.disk ? "disk" : "ccl") << " " << (d.unit.empty() ? "-" : d.unit)
            << " " << d.device << " " << d.inode << " " << d.offset << " " << d.size << " "
            << (d.image.empty() ? "-" : d.image) << "\n";
    }
    return write_file_atomically(devices_file(san, host), out.str());
}

std::vector<std::string> linux_hosts(const std::string& san) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(san + "/hosts", error)) {
        const std::string name = entry.path().filename().string();
        if (is_linux_host(san, name)) names.push_back(name);
    }
    return names;
}

// Where a presented unit's blocks lie now.
LinuxDevice backing_of(const ImageStore& images, const Subsystem& s, const platform::PresentedUnit& p, int host) {
    LinuxDevice d;
    d.host = host;
    d.lun = p.lun;
    d.disk = p.disk;
    d.unit = p.disk ? p.unit : "-";
    d.device = "-";
    d.image = "-";
    if (!p.disk) return d;
    const BlockPath path = block_path(s, p.unit);
    d.image = images.image_path(path.holder);
    d.inode = inode_of(d.image);
    d.offset = path.holder_offset * block_bytes;
    d.size = path.blocks * block_bytes;
    return d;
}

// The same blocks: an image renamed under a loop device (a disk mirrored
// or unmirrored) is still the same file; a copy is another.
bool same_device(const LinuxDevice& a, const LinuxDevice& b) {
    return a.disk == b.disk && a.unit == b.unit && a.inode == b.inode && a.offset == b.offset && a.size == b.size;
}

// The block device goes first, then the entries that name it.
std::string remove_device(const std::string& root, const LinuxDevice& d) {
    const std::string detached = d.device == "-" ? "" : detach_loop(d.device, d.inode);
    std::error_code ignored;
    fs::remove(root + "/bus/scsi/devices/" + address(d.host, d.lun), ignored);
    const fs::path dir = device_dir(root, d.host, d.lun);
    fs::remove_all(dir, ignored);
    fs::remove(dir.parent_path(), ignored);                // the target, once empty
    fs::remove(dir.parent_path().parent_path(), ignored);  // the remote port, once empty
    return detached;
}

// The device's directory is made beside its place and moved there whole, so
// that whoever looks finds it complete or not at all.
std::string add_device(const std::string& root, const ImageStore& images, const Subsystem& s, LinuxDevice& d) {
    if (d.disk && d.size > 0) {
        const BlockPath path = block_path(s, d.unit);
        std::string error = images.ensure(path.holder, blocks_of(s, path.holder));
        if (error.empty()) error = attach_loop(d.image, d.offset, d.size, d.device);
        if (!error.empty()) return "LUN " + address(d.host, d.lun) + ": " + error;
        d.inode = inode_of(d.image);
    }
    const std::string dir = device_dir(root, d.host, d.lun);
    const std::string building = dir + ".new";
    std::error_code error;
    fs::remove_all(building, error);
    fs::create_directories(building, error);
    if (error) return "cannot create " + building + ": " + error.message();
    std::string failed;
    auto file = [&](const std::string& name, const std::string& text) {
        if (failed.empty()) failed = put(building + "/" + name, text);
    };
    file("vendor", std::string(array_vendor) + "\n");
    file("model", std::string(d.disk ? disk_model : console_model) + "\n");
    file("rev", std::string(array_revision) + "\n");
    file("type", std::to_string(d.disk ? disk_type : controller_type) + "\n");
    file("state", "running\n");
    file("scsi_level", "6\n");
    file("delete", "");
    if (!failed.empty()) return failed;
    if (d.device != "-") {
        const std::string name = fs::path(d.device).filename().string();
        fs::create_directories(building + "/block", error);
        const fs::path real = fs::canonical("/sys/class/block/" + name, error);
        if (!error) fs::create_symlink(real, building + "/block/" + name, error);
        if (error) return "cannot link the block device of " + address(d.host, d.lun) + ": " + error.message();
    }
    fs::remove_all(dir, error);
    fs::rename(building, dir, error);
    if (error) return "cannot place " + dir + ": " + error.message();
    const std::string h = std::to_string(d.host);
    fs::create_symlink("../../../devices/platform/host" + h + "/rport-" + h + ":0-0/target" + h + ":0:0/" +
                           address(d.host, d.lun),
                       root + "/bus/scsi/devices/" + address(d.host, d.lun), error);
    return error ? "cannot link " + address(d.host, d.lun) + ": " + error.message() : "";
}

std::string make_adapter(const std::string& root, const LinuxAdapter& a) {
    const std::string h = "host" + std::to_string(a.host);
    const std::string dir = host_dir(root, a.host);
    std::error_code error;
    for (const char* sub : {"/scsi_host/", "/fc_host/"}) fs::create_directories(dir + sub + h, error);
    for (const char* sub : {"/class/scsi_host", "/class/fc_host", "/bus/scsi/devices"}) {
        fs::create_directories(root + sub, error);
    }
    if (error) return "cannot lay out " + dir + ": " + error.message();
    std::string failed;
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"/scsi_host/" + h + "/scan", ""},
             {"/scsi_host/" + h + "/proc_name", "zovsim\n"},
             {"/scsi_host/" + h + "/unique_id", std::to_string(a.host) + "\n"},
             {"/fc_host/" + h + "/port_name", "0x" + a.wwid + "\n"},
             {"/fc_host/" + h + "/node_name", "0x" + a.wwid + "\n"},
             {"/fc_host/" + h + "/port_state", "Online\n"}}) {
        if (failed.empty()) failed = put(dir + name, text);
    }
    if (!failed.empty()) return failed;
    fs::create_symlink("../../devices/platform/" + h + "/scsi_host/" + h, root + "/class/scsi_host/" + h, error);
    fs::create_symlink("../../devices/platform/" + h + "/fc_host/" + h, root + "/class/fc_host/" + h, error);
    fs::create_symlink("../../../devices/platform/" + h, root + "/bus/scsi/devices/" + h, error);
    return error ? "cannot link " + h + " under " + root + ": " + error.message() : "";
}

std::string remove_adapter(const std::string& root, int host) {
    const std::string h = "host" + std::to_string(host);
    std::error_code error;
    for (const std::string& link : {root + "/class/scsi_host/" + h, root + "/class/fc_host/" + h,
                                    root + "/bus/scsi/devices/" + h}) {
        fs::remove(link, error);
    }
    fs::remove_all(host_dir(root, host), error);
    return error ? "cannot remove " + host_dir(root, host) + ": " + error.message() : "";
}

// Adapter `port`'s inquiry of the array: its devices follow what the array
// presents to the adapter now.
std::string rescan_adapter(const std::string& san, const std::string& host, const LinuxAdapter& adapter,
                           const Subsystem& s, std::vector<LinuxDevice>& devices) {
    const std::string root = linux_sysfs_root(san, host);
    const ImageStore images(san);
    std::vector<LinuxDevice> wanted;
    for (const platform::PresentedUnit& p : host_presentation(s)) {
        if (p.adapter != adapter.wwid) continue;
        bool taken = std::any_of(wanted.begin(), wanted.end(), [&](const LinuxDevice& d) { return d.lun == p.lun; });
        if (!taken) wanted.push_back(backing_of(images, s, p, adapter.host));
    }
    std::string first_error;
    auto note = [&](const std::string& error) {
        if (first_error.empty()) first_error = error;
    };
    for (auto d = devices.begin(); d != devices.end();) {
        if (d->host != adapter.host) {
            ++d;
            continue;
        }
        auto now = std::find_if(wanted.begin(), wanted.end(), [&](const LinuxDevice& w) { return w.lun == d->lun; });
        if (now != wanted.end() && same_device(*now, *d)) {
            ++d;
            continue;
        }
        note(remove_device(root, *d));
        d = devices.erase(d);
    }
    bool home_prepared = false;
    std::string no_home;  // why no LUN with blocks can be presented
    for (LinuxDevice& w : wanted) {
        bool present = std::any_of(devices.begin(), devices.end(),
                                   [&](const LinuxDevice& d) { return d.host == w.host && d.lun == w.lun; });
        if (present) continue;
        if (w.disk && w.size > 0) {
            if (!home_prepared) {
                // A loop device writes into the image from now on: a copy must still be one instant.
                no_home = prepare_image_home(images.dir());
                home_prepared = true;
            }
            if (!no_home.empty()) {
                note("LUN " + address(w.host, w.lun) + " not presented: " + no_home);
                continue;
            }
        }
        std::string error = add_device(root, images, s, w);
        if (error.empty()) {
            devices.push_back(w);
        } else {
            note(error);
        }
    }
    std::sort(devices.begin(), devices.end(),
              [](const LinuxDevice& a, const LinuxDevice& b) { return std::tie(a.host, a.lun) < std::tie(b.host, b.lun); });
    return first_error;
}

std::string release_host(const std::string& san, const std::string& host) {
    const std::string root = linux_sysfs_root(san, host);
    std::string first_error;
    for (const LinuxDevice& d : read_devices(san, host)) {
        std::string error = remove_device(root, d);
        if (first_error.empty()) first_error = error;
    }
    std::string error = write_devices(san, host, {});
    return first_error.empty() ? error : first_error;
}

}  // namespace

std::string default_sysfs_root(const std::string& san, const std::string& host) {
    std::error_code error;
    fs::path absolute = fs::absolute(platform::sim_host_dir(san, host) + "sys", error);
    return absolute.lexically_normal().string();
}

std::string linux_sysfs_root(const std::string& san, const std::string& host) {
    std::string root = first_line(platform::sim_host_dir(san, host) + "sysfs");
    return root.empty() ? default_sysfs_root(san, host) : root;
}

bool is_linux_host(const std::string& san, const std::string& host) {
    return first_line(platform::sim_host_dir(san, host) + "os") == "linux";
}

std::string boot_linux_host(const std::string& san, const HostSpec& host, const Subsystem& s) {
    std::string error = release_host(san, host.name);
    if (!error.empty()) return error;
    const std::string root = host.sysfs.empty() ? default_sysfs_root(san, host.name) : host.sysfs;
    // Adapters of the boot before go, whatever their ports were.
    const std::string old_root = linux_sysfs_root(san, host.name);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(old_root + "/devices/platform", ignored)) {
        int port = 0;
        if (std::sscanf(entry.path().filename().c_str(), "host%d", &port) == 1) remove_adapter(old_root, port);
    }
    error = write_file_atomically(platform::sim_host_dir(san, host.name) + "sysfs", root + "\n");
    std::vector<LinuxDevice> devices;
    for (const HostAdapter& a : host.adapters) {
        if (!error.empty()) break;
        const LinuxAdapter adapter{a.port, lower(a.wwid)};
        error = make_adapter(root, adapter);
        if (error.empty()) error = rescan_adapter(san, host.name, adapter, s, devices);
    }
    std::string saved = write_devices(san, host.name, devices);
    return error.empty() ? saved : error;
}

bool linux_requests_waiting(const std::string& san) {
    for (const std::string& host : linux_hosts(san)) {
        const std::string root = linux_sysfs_root(san, host);
        for (const LinuxAdapter& a : read_adapters(san, host)) {
            if (file_size(scan_file(root, a.host)) > 0) return true;
        }
        for (const LinuxDevice& d : read_devices(san, host)) {
            if (file_size(device_dir(root, d.host, d.lun) + "/delete") > 0) return true;
        }
    }
    return false;
}

std::string serve_linux_requests(const std::string& san, const Subsystem& s) {
    std::string first_error;
    auto note = [&](const std::string& error) {
        if (first_error.empty()) first_error = error;
    };
    for (const std::string& host : linux_hosts(san)) {
        const std::string root = linux_sysfs_root(san, host);
        std::vector<LinuxDevice> devices = read_devices(san, host);
        bool changed = false;
        for (auto d = devices.begin(); d != devices.end();) {
            if (file_size(device_dir(root, d->host, d->lun) + "/delete") == 0) {
                ++d;
                continue;
            }
            note(remove_device(root, *d));
            d = devices.erase(d);
            changed = true;
        }
        for (const LinuxAdapter& a : read_adapters(san, host)) {
            const std::string scan = scan_file(root, a.host);
            if (file_size(scan) == 0) continue;
            // Emptied first: a scan asked for while this one runs is not lost.
            if (::truncate(scan.c_str(), 0) != 0) note("cannot empty " + scan);
            note(rescan_adapter(san, host, a, s, devices));
            changed = true;
        }
        if (changed) note(write_devices(san, host, devices));
    }
    // A device removed may have been the last on the images' home.
    note(settle_image_home(ImageStore(san).dir()));
    return first_error;
}

std::string release_linux_hosts(const std::string& san) {
    std::string first_error;
    for (const std::string& host : linux_hosts(san)) {
        std::string error = release_host(san, host);
        if (first_error.empty()) first_error = error;
    }
    std::string error = detach_loops_under(ImageStore(san).dir());
    return first_error.empty() ? error : first_error;
}

std::string show_linux_host(const std::string& san, const std::string& host, const Subsystem& s, std::string& error) {
    if (!is_linux_host(san, host)) {
        error = "no Linux host " + lower(host);
        return "";
    }
    std::ostringstream out;
    out << "Host " << lower(host) << " (linux), sysfs " << linux_sysfs_root(san, host) << "\n";
    const std::vector<LinuxDevice> devices = read_devices(san, host);
    const std::vector<platform::PresentedUnit> presented = host_presentation(s);
    for (const LinuxAdapter& a : read_adapters(san, host)) {
        out << "  host" << a.host << ": " << wwid_text(upper(a.wwid)) << "\n";
        for (const platform::PresentedUnit& p : presented) {
            if (p.adapter != a.wwid) continue;
            out << "    presented: LUN " << p.lun << " = "
                << (p.disk ? product_word + " unit " + p.unit + " (" + std::to_string(p.blocks) + " blocks)"
                           : std::string("command console LUN"))
                << "\n";
        }
        for (const LinuxDevice& d : devices) {
            if (d.host != a.host) continue;
            out << "    device " << address(d.host, d.lun) << ": "
                << (d.disk ? "unit " + d.unit + " on " + d.device + " (" + std::to_string(d.size / block_bytes) +
                                 " blocks)"
                           : std::string("command console LUN"))
                << "\n";
        }
    }
    return out.str();
}

}  // namespace zov::sim
