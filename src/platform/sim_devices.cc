#include "platform/sim_devices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/disk_devices.h"
#include "platform/host.h"
#include "platform/settings.h"
#include "platform/sim_host.h"

// The devices file, one record a line, words separated by one blank:
//   os nt4|nt5
//   volumes_since_boot N
//   adapter PORT WWID|-
//   disk NUMBER PORT TARGET LUN BLOCKS SIGNATURE_HEX boot|san ready|away UNIT|-
//   volume NUMBER DISK PARTITION
//   seen PORT TARGET LUN disk|ccl BLOCKS UNIT|-
//   dos NAME TARGET

namespace zov::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t boot_disk_blocks = 8378028;
const char* const array_inquiry = "RQXCORP RQX80           V86P";
const char* const console_inquiry = "RQXCORP RQX80CCL        V86P";
const char* const local_inquiry = "LOCAL   BOOTDISK        0001";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string word_or_dash(const std::string& word) { return word.empty() ? "-" : word; }
std::string dash_to_empty(const std::string& word) { return word == "-" ? "" : word; }

std::string devices_path(const std::string& san, const std::string& host) {
    return sim_host_dir(san, host) + "devices";
}

std::string write_atomically(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << content;
        if (!file.flush()) return "cannot write " + temporary;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return error ? "cannot rename " + temporary + ": " + error.message() : "";
}

std::string serialize(const SimHostDevices& d) {
    std::ostringstream out;
    out << "os " << d.os << "\n" << "volumes_since_boot " << d.volumes_since_boot << "\n";
    for (const SimAdapter& a : d.adapters) out << "adapter " << a.port << " " << word_or_dash(a.wwid) << "\n";
    for (const SimDisk& k : d.disks) {
        char signature[16];
        std::snprintf(signature, sizeof signature, "%08x", static_cast<unsigned>(k.signature));
        out << "disk " << k.number << " " << k.port << " " << k.target << " " << k.lun << " " << k.blocks << " "
            << signature << " " << (k.san ? "san" : "boot") << " " << (k.ready ? "ready" : "away") << " "
            << word_or_dash(k.unit) << "\n";
    }
    for (const SimVolume& v : d.volumes) out << "volume " << v.number << " " << v.disk << " " << v.partition << "\n";
    for (const SimSeenUnit& s : d.seen) {
        out << "seen " << s.port << " " << s.target << " " << s.lun << " " << (s.disk ? "disk" : "ccl") << " "
            << s.blocks << " " << word_or_dash(s.unit) << "\n";
    }
    for (const SimDosName& n : d.dos_names) out << "dos " << n.name << " " << n.target << "\n";
    return out.str();
}

void parse(const std::string& text, SimHostDevices& d) {
    d = SimHostDevices{};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "os") {
            words >> d.os;
        } else if (kind == "volumes_since_boot") {
            words >> d.volumes_since_boot;
        } else if (kind == "adapter") {
            SimAdapter a;
            words >> a.port >> a.wwid;
            a.wwid = dash_to_empty(a.wwid);
            d.adapters.push_back(a);
        } else if (kind == "disk") {
            SimDisk k;
            std::string signature, type, ready;
            words >> k.number >> k.port >> k.target >> k.lun >> k.blocks >> signature >> type >> ready >> k.unit;
            k.signature = static_cast<std::uint32_t>(std::strtoul(signature.c_str(), nullptr, 16));
            k.san = type == "san";
            k.ready = ready != "away";
            k.unit = dash_to_empty(k.unit);
            if (words) d.disks.push_back(k);
        } else if (kind == "volume") {
            SimVolume v;
            if (words >> v.number >> v.disk >> v.partition) d.volumes.push_back(v);
        } else if (kind == "seen") {
            SimSeenUnit s;
            std::string type;
            words >> s.port >> s.target >> s.lun >> type >> s.blocks >> s.unit;
            s.disk = type != "ccl";
            s.unit = dash_to_empty(s.unit);
            if (words) d.seen.push_back(s);
        } else if (kind == "dos") {
            SimDosName n;
            if (words >> n.name >> n.target) d.dos_names.push_back(n);
        }
    }
}

bool load(const std::string& san, const std::string& host, SimHostDevices& d) {
    std::ifstream file(devices_path(san, host));
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    parse(text.str(), d);
    return true;
}

// Holds SAN/hosts/NAME/devices.lock for a load-change-save.
class DevicesLock {
public:
    DevicesLock(const std::string& san, const std::string& host) {
        fd_ = ::open((sim_host_dir(san, host) + "devices.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~DevicesLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DevicesLock(const DevicesLock&) = delete;
    DevicesLock& operator=(const DevicesLock&) = delete;

private:
    int fd_ = -1;
};

// A disk's signature as the array's data would carry it: fixed per unit.
std::uint32_t signature_of(const std::string& unit, int number) {
    std::uint32_t h = 2166136261u;
    for (char c : unit) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return unit.empty() ? 0x5a000000u + static_cast<std::uint32_t>(number) : h;
}

std::string disk_path(int disk, int partition) {
    return "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition" + std::to_string(partition);
}
std::string volume_path(int volume) { return "\\Device\\HarddiskVolume" + std::to_string(volume); }

template <typename Devices>
auto find_name(Devices& d, const std::string& name) -> decltype(&d.dos_names[0]) {
    for (auto& n : d.dos_names) {
        if (lower(n.name) == lower(name)) return &n;
    }
    return nullptr;
}

void set_name(SimHostDevices& d, const std::string& name, const std::string& target) {
    if (SimDosName* n = find_name(d, name)) {
        n->target = target;
    } else {
        d.dos_names.push_back({name, target});
    }
}

template <typename Devices>
auto find_disk(Devices& d, int number) -> decltype(&d.disks[0]) {
    for (auto& k : d.disks) {
        if (k.number == number) return &k;
    }
    return nullptr;
}

SimDisk* disk_at(SimHostDevices& d, int port, int target, int lun) {
    for (SimDisk& k : d.disks) {
        if (k.port == port && k.target == target && k.lun == lun) return &k;
    }
    return nullptr;
}

// What an NT object path names on this host.
struct DeviceObject {
    enum Kind { none, whole_disk, volume, adapter } kind = none;
    int disk = -1;  // whole_disk and volume
    int partition = 0;
    int port = -1;  // adapter
};

bool read_int(const std::string& text, std::size_t at, int& value, std::size_t& end) {
    end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at || end - at > 6) return false;
    value = std::stoi(text.substr(at, end - at));
    return true;
}

DeviceObject resolve(const SimHostDevices& d, const std::string& target) {
    const std::string path = lower(target);
    DeviceObject object;
    std::size_t end = 0;
    int number = 0;
    const std::string volume_prefix = "\\device\\harddiskvolume";
    const std::string disk_prefix = "\\device\\harddisk";
    const std::string port_prefix = "\\device\\scsiport";
    if (path.rfind(volume_prefix, 0) == 0) {
        if (!d.nt5() || !read_int(path, volume_prefix.size(), number, end) || end != path.size()) return object;
        for (const SimVolume& v : d.volumes) {
            if (v.number == number) return {DeviceObject::volume, v.disk, v.partition, -1};
        }
    } else if (path.rfind(disk_prefix, 0) == 0) {
        int partition = 0;
        if (!read_int(path, disk_prefix.size(), number, end)) return object;
        const std::string middle = "\\partition";
        if (path.compare(end, middle.size(), middle) != 0) return object;
        std::size_t tail = 0;
        if (!read_int(path, end + middle.size(), partition, tail) || tail != path.size()) return object;
        bool exists = std::any_of(d.disks.begin(), d.disks.end(), [&](const SimDisk& k) { return k.number == number; });
        if (!exists || partition > 1) return object;
        return {partition == 0 ? DeviceObject::whole_disk : DeviceObject::volume, number, partition, -1};
    } else if (path.rfind(port_prefix, 0) == 0) {
        if (!read_int(path, port_prefix.size(), number, end) || end != path.size()) return object;
        for (const SimAdapter& a : d.adapters) {
            if (a.port == number) return {DeviceObject::adapter, -1, 0, number};
        }
    }
    return object;
}

std::string next_free_letter(const SimHostDevices& d) {
    for (char c = 'C'; c <= 'Z'; ++c) {
        const std::string name = std::string(1, c) + ":";
        bool used = std::any_of(d.dos_names.begin(), d.dos_names.end(),
                                [&](const SimDosName& n) { return lower(n.name) == lower(name); });
        if (!used) return name;
    }
    return "";
}

// Windows 2000: a disk arrives with its PhysicalDriveN name, a volume and,
// unless `letter` says otherwise, the next free letter.
void arrive_nt5(SimHostDevices& d, SimDisk disk, const std::string& letter) {
    int number = 0;
    while (find_disk(d, number) != nullptr) ++number;
    disk.number = number;
    d.disks.push_back(disk);
    set_name(d, "PhysicalDrive" + std::to_string(number), disk_path(number, 0));
    const int volume = ++d.volumes_since_boot;
    d.volumes.push_back({volume, number, 1});
    std::string name = letter.empty() || find_name(d, letter) != nullptr ? next_free_letter(d) : letter;
    if (!name.empty()) set_name(d, name, volume_path(volume));
}

// Windows 2000: the disk leaves with its volumes and every name on them.
void depart_nt5(SimHostDevices& d, int number) {
    std::vector<std::string> gone = {lower(disk_path(number, 0)), lower(disk_path(number, 1))};
    for (auto v = d.volumes.begin(); v != d.volumes.end();) {
        if (v->disk == number) {
            gone.push_back(lower(volume_path(v->number)));
            v = d.volumes.erase(v);
        } else {
            ++v;
        }
    }
    std::erase_if(d.dos_names, [&](const SimDosName& n) {
        return std::find(gone.begin(), gone.end(), lower(n.target)) != gone.end();
    });
    std::erase_if(d.disks, [&](const SimDisk& k) { return k.number == number; });
}

std::vector<SimSeenUnit> presented_to_port(const std::string& san, const SimHostDevices& d, int port) {
    std::vector<SimSeenUnit> units;
    std::string wwid;
    for (const SimAdapter& a : d.adapters) {
        if (a.port == port) wwid = a.wwid;
    }
    if (wwid.empty()) return units;
    for (const PresentedUnit& p : read_presented_units(san)) {
        if (p.adapter != wwid) continue;
        bool duplicate = std::any_of(units.begin(), units.end(), [&](const SimSeenUnit& s) { return s.lun == p.lun; });
        if (!duplicate) units.push_back({port, 0, p.lun, p.disk, p.blocks, p.unit});
    }
    std::sort(units.begin(), units.end(), [](const SimSeenUnit& a, const SimSeenUnit& b) { return a.lun < b.lun; });
    return units;
}

// A disk object at the unit's address that holds the same unit.
bool holds(const SimDisk& k, const SimSeenUnit& s) {
    return k.port == s.port && k.target == s.target && k.lun == s.lun && k.unit == s.unit;
}

SimDisk san_disk(const SimSeenUnit& s) {
    SimDisk k;
    k.port = s.port;
    k.target = s.target;
    k.lun = s.lun;
    k.blocks = s.blocks;
    k.signature = signature_of(s.unit, 0);
    k.san = true;
    k.unit = s.unit;
    return k;
}

// The bus rescan of adapter `port`: its inquiry data becomes what the array
// presents now; Windows 2000 adds and removes disks to match.
void rescan_port(const std::string& san, SimHostDevices& d, int port,
                 const std::map<std::string, std::string>& letters = {}) {
    std::vector<SimSeenUnit> now = presented_to_port(san, d, port);
    std::erase_if(d.seen, [&](const SimSeenUnit& s) { return s.port == port; });
    d.seen.insert(d.seen.end(), now.begin(), now.end());
    if (d.nt5()) {
        std::vector<int> leaving;
        for (const SimDisk& k : d.disks) {
            if (!k.san || k.port != port) continue;
            bool stays = std::any_of(now.begin(), now.end(), [&](const SimSeenUnit& s) { return s.disk && holds(k, s); });
            if (!stays) leaving.push_back(k.number);
        }
        for (int number : leaving) depart_nt5(d, number);
        for (const SimSeenUnit& s : now) {
            if (!s.disk) continue;
            bool held = std::any_of(d.disks.begin(), d.disks.end(), [&](const SimDisk& k) { return holds(k, s); });
            if (held) continue;
            auto letter = letters.find(s.unit + "@" + std::to_string(s.port) + ":" + std::to_string(s.lun));
            arrive_nt5(d, san_disk(s), letter == letters.end() ? "" : letter->second);
        }
        return;
    }
    for (SimDisk& k : d.disks) {
        if (!k.san || k.port != port) continue;
        auto unit = std::find_if(now.begin(), now.end(), [&](const SimSeenUnit& s) {
            return s.disk && s.target == k.target && s.lun == k.lun;
        });
        k.ready = unit != now.end();
        if (k.ready) {
            k.unit = unit->unit;
            k.blocks = unit->blocks;
        }
    }
}

// NT 4's disk class driver takes every disk unit of the inquiry data that no
// disk object holds; the new disks get the next numbers, no names.
int find_new_disks(SimHostDevices& d) {
    int found = 0;
    for (const SimSeenUnit& s : d.seen) {
        if (!s.disk || disk_at(d, s.port, s.target, s.lun) != nullptr) continue;
        int number = 0;
        for (const SimDisk& k : d.disks) number = std::max(number, k.number + 1);
        SimDisk k = san_disk(s);
        k.number = number;
        d.disks.push_back(k);
        ++found;
    }
    return found;
}

DriveLayout layout_of(const SimDisk& k) {
    DriveLayout layout;
    layout.signature = k.signature;
    layout.entries.resize(4);
    layout.entries[0] = {partition_offset, k.blocks * 512 - partition_offset, 1, 7, !k.san && k.number == 0};
    return layout;
}

class SimulatedDiskDevices : public DiskDevices {
public:
    // `san` "": the SAN directory of ZOV_SAN_DIR at each request.
    explicit SimulatedDiskDevices(std::string san) : fixed_san_(std::move(san)) {}

    int define_dos_device(const std::string& name, const std::string& target) override {
        return change([&](SimHostDevices& d) {
            set_name(d, name, target);
            return 0;
        });
    }

    int remove_dos_device(const std::string& name) override {
        return change([&](SimHostDevices& d) {
            auto before = d.dos_names.size();
            std::erase_if(d.dos_names, [&](const SimDosName& n) { return lower(n.name) == lower(name); });
            return before == d.dos_names.size() ? error_file_not_found : device_ok;
        });
    }

    int query_dos_device(const std::string& name, std::string& target) override {
        SimHostDevices d;
        if (!current(d)) return error_file_not_found;
        const SimDosName* n = find_name(d, name);
        if (n == nullptr) return error_file_not_found;
        target = n->target;
        return device_ok;
    }

    int open(const std::string& device, bool, int& handle) override {
        SimHostDevices d;
        if (!current(d)) return error_file_not_found;
        const SimDosName* n = find_name(d, device);
        if (n == nullptr || resolve(d, n->target).kind == DeviceObject::none) return error_file_not_found;
        handle = next_handle_++;
        handles_[handle] = n->target;
        return device_ok;
    }

    void close(int handle) override { handles_.erase(handle); }

    int lock_volume(int handle) override { return on_volume(handle); }
    int dismount_volume(int handle) override { return on_volume(handle); }
    int unlock_volume(int handle) override { return on_volume(handle); }

    int get_drive_layout(int handle, std::size_t buffer_bytes, DriveLayout& layout) override {
        SimHostDevices d;
        SimDisk* disk = nullptr;
        if (int status = disk_of(handle, d, disk); status != 0) return status;
        if (!disk->ready) return error_not_ready;
        layout = layout_of(*disk);
        return layout_bytes(layout) > buffer_bytes ? error_insufficient_buffer : device_ok;
    }

    int set_drive_layout(int handle, std::size_t buffer_bytes, const DriveLayout& layout) override {
        if (layout_bytes(layout) > buffer_bytes) return error_insufficient_buffer;
        auto target = handles_.find(handle);
        if (target == handles_.end()) return error_invalid_handle;
        return change([&](SimHostDevices& d) {
            DeviceObject object = resolve(d, target->second);
            SimDisk* disk = object.disk >= 0 ? find_disk(d, object.disk) : nullptr;
            if (disk == nullptr) return object.kind == DeviceObject::none ? error_file_not_found : error_invalid_function;
            if (!disk->ready) return error_not_ready;
            disk->signature = layout.signature;  // the partition table itself is fixed here
            return device_ok;
        });
    }

    int get_partition_info(int handle, PartitionEntry& partition) override {
        SimHostDevices d;
        SimDisk* disk = nullptr;
        if (int status = disk_of(handle, d, disk); status != 0) return status;
        if (!disk->ready) return error_not_ready;
        DeviceObject object = resolve(d, handles_[handle]);
        partition = object.partition == 0 ? PartitionEntry{0, disk->blocks * 512, 0, 0, false}
                                          : layout_of(*disk).entries[0];
        return device_ok;
    }

    int get_scsi_address(int handle, ScsiAddress& address) override {
        SimHostDevices d;
        SimDisk* disk = nullptr;
        if (int status = disk_of(handle, d, disk); status != 0) return status;
        address = {disk->port, 0, disk->target, disk->lun};
        return device_ok;
    }

    int find_new_devices(int handle) override {
        if (handles_.find(handle) == handles_.end()) return error_invalid_handle;
        return change([&](SimHostDevices& d) { return find_new_disks(d) > 0 ? device_ok : error_no_more_files; });
    }

    int rescan_bus(int handle) override {
        auto target = handles_.find(handle);
        if (target == handles_.end()) return error_invalid_handle;
        return change([&](SimHostDevices& d) {
            DeviceObject object = resolve(d, target->second);
            if (object.kind != DeviceObject::adapter) return error_invalid_function;
            rescan_port(san(), d, object.port);
            return device_ok;
        });
    }

    int get_inquiry_data(int handle, std::size_t buffer_bytes, std::vector<InquiryUnit>& units) override {
        units.clear();
        SimHostDevices d;
        auto target = handles_.find(handle);
        if (target == handles_.end()) return error_invalid_handle;
        if (!current(d)) return error_file_not_found;
        DeviceObject object = resolve(d, target->second);
        if (object.kind != DeviceObject::adapter) return error_invalid_function;
        for (const SimDisk& k : d.disks) {
            if (!k.san && k.port == object.port) units.push_back({0, k.target, k.lun, true, local_inquiry});
        }
        for (const SimSeenUnit& s : d.seen) {
            if (s.port != object.port) continue;
            bool claimed = s.disk && disk_at(d, s.port, s.target, s.lun) != nullptr;
            units.push_back({0, s.target, s.lun, claimed, s.disk ? array_inquiry : console_inquiry});
        }
        return inquiry_bytes(units.size()) > buffer_bytes ? error_insufficient_buffer : device_ok;
    }

    int os_major_version() override {
        SimHostDevices d;
        if (current(d)) return d.nt5() ? 5 : 4;
        return host().os_version().major;
    }

private:
    std::string host_name() const { return host().host_name(); }
    std::string san() const { return fixed_san_.empty() ? san_dir() : fixed_san_; }

    bool current(SimHostDevices& d) {
        DevicesLock lock(san(), host_name());
        return load(san(), host_name(), d);
    }

    // Load, change, save (only when the change succeeded).
    template <typename Change>
    int change(Change&& apply) {
        const std::string name = host_name();
        const std::string dir = san();
        DevicesLock lock(dir, name);
        SimHostDevices d;
        if (!load(dir, name, d)) return error_file_not_found;
        int status = apply(d);
        if (status == device_ok && !write_atomically(devices_path(dir, name), serialize(d)).empty()) {
            return error_not_ready;
        }
        return status;
    }

    int disk_of(int handle, SimHostDevices& d, SimDisk*& disk) {
        auto target = handles_.find(handle);
        if (target == handles_.end()) return error_invalid_handle;
        if (!current(d)) return error_file_not_found;
        DeviceObject object = resolve(d, target->second);
        if (object.kind == DeviceObject::none) return error_file_not_found;
        if (object.kind == DeviceObject::adapter) return error_invalid_function;
        disk = find_disk(d, object.disk);
        return disk == nullptr ? error_file_not_found : device_ok;
    }

    int on_volume(int handle) {
        auto target = handles_.find(handle);
        if (target == handles_.end()) return error_invalid_handle;
        SimHostDevices d;
        if (!current(d)) return error_file_not_found;
        DeviceObject object = resolve(d, target->second);
        if (object.kind == DeviceObject::none) return error_file_not_found;
        return object.kind == DeviceObject::volume ? device_ok : error_invalid_function;
    }

    std::string fixed_san_;
    std::map<int, std::string> handles_;
    int next_handle_ = 1;
};

}  // namespace

std::string write_presented_units(const std::string& san, const std::vector<PresentedUnit>& units) {
    std::ostringstream out;
    for (const PresentedUnit& u : units) {
        out << lower(u.adapter) << " " << u.lun << " " << (u.disk ? "disk" : "ccl") << " " << u.blocks << " "
            << word_or_dash(u.unit) << "\n";
    }
    return write_atomically(san + "/presented", out.str());
}

std::vector<PresentedUnit> read_presented_units(const std::string& san) {
    std::vector<PresentedUnit> units;
    std::ifstream file(san + "/presented");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        PresentedUnit u;
        std::string kind;
        if (!(words >> u.adapter >> u.lun >> kind >> u.blocks >> u.unit)) continue;
        u.disk = kind != "ccl";
        u.unit = dash_to_empty(u.unit);
        units.push_back(u);
    }
    return units;
}

std::string boot_sim_host(const std::string& san, const std::string& host, const std::string& os,
                          const std::vector<SimAdapter>& adapters, int boot_disks) {
    std::error_code error;
    fs::create_directories(sim_host_dir(san, host), error);
    if (error) return "cannot create " + sim_host_dir(san, host) + ": " + error.message();
    DevicesLock lock(san, host);
    SimHostDevices before;
    const bool booted_before = load(san, host, before);
    // The letters that the volumes of array units keep across the boot.
    std::map<std::string, std::string> letters;
    if (booted_before) {
        for (const SimDosName& n : before.dos_names) {
            if (n.name.size() != 2 || n.name[1] != ':') continue;
            std::string ignored;
            const SimDisk* k = disk_of_letter(before, n.name, ignored);
            if (k != nullptr && k->san) {
                letters[k->unit + "@" + std::to_string(k->port) + ":" + std::to_string(k->lun)] = n.name;
            }
        }
    }
    SimHostDevices d;
    d.os = os == "nt4" ? "nt4" : "nt5";
    // The boot disks sit on a local adapter: port 0, or the port after the
    // last Fibre Channel adapter when one of those holds port 0.
    int local_port = 0;
    for (const SimAdapter& a : adapters) {
        if (a.port == 0) local_port = 1;
    }
    for (const SimAdapter& a : adapters) {
        if (local_port > 0) local_port = std::max(local_port, a.port + 1);
        d.adapters.push_back({a.port, lower(a.wwid)});
    }
    d.adapters.insert(d.adapters.begin(), {local_port, ""});
    for (const SimAdapter& a : d.adapters) set_name(d, "Scsi" + std::to_string(a.port) + ":", "\\Device\\ScsiPort" + std::to_string(a.port));
    for (int n = 0; n < boot_disks; ++n) {
        SimDisk k;
        k.number = n;
        k.port = local_port;
        k.target = n;
        k.blocks = boot_disk_blocks;
        k.signature = signature_of("", n);
        d.disks.push_back(k);
        set_name(d, "PhysicalDrive" + std::to_string(n), disk_path(n, 0));
        std::string target = disk_path(n, 1);
        if (d.nt5()) {
            d.volumes.push_back({++d.volumes_since_boot, n, 1});
            target = volume_path(d.volumes_since_boot);
        }
        if (n == 0) set_name(d, "C:", target);
    }
    for (const SimAdapter& a : d.adapters) rescan_port(san, d, a.port, letters);
    if (!d.nt5()) {
        // NT 4 takes the disks it finds at boot, with their names and old letters.
        find_new_disks(d);
        for (const SimDisk& k : d.disks) {
            if (!k.san) continue;
            set_name(d, "PhysicalDrive" + std::to_string(k.number), disk_path(k.number, 0));
            auto letter = letters.find(k.unit + "@" + std::to_string(k.port) + ":" + std::to_string(k.lun));
            if (letter != letters.end() && find_name(d, letter->second) == nullptr) {
                set_name(d, letter->second, disk_path(k.number, 1));
            }
        }
    }
    return write_atomically(devices_path(san, host), serialize(d));
}

bool read_sim_host(const std::string& san, const std::string& host, SimHostDevices& devices, std::string& error) {
    DevicesLock lock(san, host);
    if (load(san, host, devices)) return true;
    error = "no simulated host " + lower(host) + " in " + san;
    return false;
}

const SimDisk* disk_of_letter(const SimHostDevices& devices, const std::string& letter, std::string& error) {
    std::string name = letter.substr(0, 1);
    const std::string shown = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(
                                                 name.empty() ? '?' : name[0])))) + ":";
    const SimHostDevices& d = devices;
    const SimDosName* n = name.empty() ? nullptr : find_name(d, name + ":");
    if (n == nullptr) {
        error = "no drive " + shown;
        return nullptr;
    }
    DeviceObject object = resolve(d, n->target);
    const SimDisk* disk = object.kind == DeviceObject::volume ? find_disk(d, object.disk) : nullptr;
    if (disk == nullptr) error = "drive " + shown + " names no volume (" + n->target + ")";
    return disk;
}

DiskDevices* simulated_disk_devices(const std::string& san) { return new SimulatedDiskDevices(san); }

}  // namespace zov::platform
