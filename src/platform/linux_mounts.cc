#include "platform/linux_mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>

#include "platform/host.h"
#include "platform/linux_disks.h"
#include "platform/settings.h"

namespace zov::platform {

namespace fs = std::filesystem;

namespace {

const char* const default_mount_root = "/mnt/zov";

// mountinfo writes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescaped(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string digits = text[i] == '\\' ? text.substr(i + 1, 3) : "";
        if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
            plain += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
            i += 3;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// A loop device over bytes [offset, offset + length) of `device` that
// detaches itself when its last user lets go: `fd` holds it open until the
// mount has it. "" on failure with `error` set.
std::string attach_part(const VolumeSource& volume, int& fd, int& error) {
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        error = errno;
        return "";
    }
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    error = number < 0 ? errno : 0;
    ::close(control);
    if (number < 0) return "";
    const std::string loop = "/dev/loop" + std::to_string(number);
    int backing = ::open(volume.device.c_str(), O_RDWR | O_CLOEXEC);
    fd = ::open(loop.c_str(), O_RDWR | O_CLOEXEC);
    loop_config config = {};
    config.fd = static_cast<__u32>(backing);
    config.info.lo_offset = static_cast<__u64>(volume.offset);
    config.info.lo_sizelimit = static_cast<__u64>(volume.length);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    const bool attached = backing >= 0 && fd >= 0 && ::ioctl(fd, LOOP_CONFIGURE, &config) == 0;
    error = attached ? 0 : errno;
    if (backing >= 0) ::close(backing);
    if (!attached && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return attached ? loop : "";
}

}  // namespace

std::string mount_root_of_ini(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key != "mount_root") continue;
        std::string root;
        std::getline(words >> std::ws, root);
        while (!root.empty() && std::isspace(static_cast<unsigned char>(root.back()))) root.pop_back();
        return root;
    }
    return "";
}

std::string mount_root() {
    std::string root = mount_root_setting();
    if (root.empty()) {
        const fs::path program = executable_path();
        if (!program.empty()) root = mount_root_of_ini((program.parent_path() / "zov.ini").string());
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root.empty() ? default_mount_root : root;
}

std::string letter_mount_point(const std::string& letter) {
    std::string name = letter;
    if (name.size() == 2 && name[1] == ':') name.pop_back();
    if (name.size() != 1) return "";
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return "";
    return mount_root() + "/" + std::string(1, c);
}

std::vector<MountEntry> list_mounts() {
    std::vector<MountEntry> mounts;
    std::ifstream file("/proc/self/mountinfo");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string id, parent, numbers, root, target, word;
        if (!(words >> id >> parent >> numbers >> root >> target)) continue;
        while (words >> word && word != "-") {
        }
        MountEntry entry;
        if (!(words >> entry.type >> entry.source)) continue;
        entry.target = unescaped(target);
        entry.source = unescaped(entry.source);
        mounts.push_back(entry);
    }
    return mounts;
}

bool mount_at(const std::string& target, MountEntry& entry) {
    bool found = false;
    for (const MountEntry& m : list_mounts()) {
        if (m.target != target) continue;
        entry = m;
        found = true;
    }
    return found;
}

int mount_volume(const VolumeSource& volume, const std::string& target) {
    MountEntry there;
    if (mount_at(target, there)) return EEXIST;
    const std::string type = filesystem_type(volume.device, volume.offset, volume.length);
    if (type.empty()) return ENOMEDIUM;
    std::error_code made;
    fs::create_directories(target, made);
    if (made) return made.value();
    const bool part = volume.offset != 0 || volume.length != 0;
    int error = 0;
    int loop = -1;
    const std::string source = part ? attach_part(volume, loop, error) : volume.device;
    if (source.empty()) return error;
    error = ::mount(source.c_str(), target.c_str(), type.c_str(), 0, nullptr) == 0 ? 0 : errno;
    if (loop >= 0) ::close(loop);  // the loop device goes now unless the mount holds it
    return error;
}

int unmount_volume(const std::string& target) {
    return ::umount2(target.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno;
}

bool loop_backing(const std::string& device, std::string& file, std::int64_t& offset) {
    const std::string name = fs::path(device).filename().string();
    if (name.rfind("loop", 0) != 0) return false;
    std::ifstream backing("/sys/block/" + name + "/loop/backing_file");
    if (!std::getline(backing, file) || file.empty()) return false;
    std::ifstream start("/sys/block/" + name + "/loop/offset");
    offset = 0;
    start >> offset;
    return true;
}

}  // namespace zov::platform
