#include "loop_filesystem.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/test_support.h"

namespace zov::test {

LoopFilesystem::LoopFilesystem(const std::string& dir, int size_mib)
    : image_(dir + "/fs.img"), mount_point_(dir + "/mnt") {
    std::filesystem::create_directories(mount_point_);
    std::string output;
    if (run_program({"/usr/bin/truncate", "-s", std::to_string(size_mib) + "M", image_}, &output) != 0 ||
        run_program({"/sbin/mkfs.ext4", "-q", "-F", image_}, &output) != 0) {
        failure_ = "cannot make a filesystem image: " + output;
        return;
    }
    attach_and_mount();
}

LoopFilesystem::LoopFilesystem(const std::string& dir, const std::string& image)
    : image_(image), mount_point_(dir + "/mnt") {
    std::filesystem::create_directories(mount_point_);
    attach_and_mount();
}

void LoopFilesystem::attach_and_mount() {
    std::string output;
    if (run_program({"/sbin/losetup", "--find", "--show", image_}, &output) != 0) {
        failure_ = "cannot attach a loop device: " + output;
        return;
    }
    device_ = output.substr(0, output.find('\n'));
    if (::mount(device_.c_str(), mount_point_.c_str(), "ext4", 0, nullptr) != 0) {
        failure_ = "cannot mount " + device_ + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

LoopFilesystem::~LoopFilesystem() {
    if (mounted_) {
        thaw();
        if (::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    if (!device_.empty()) run_program({"/sbin/losetup", "-d", device_});
}

std::string LoopFilesystem::copy_image(const std::string& path) const {
    std::string output;
    if (run_program({"/bin/cp", "--sparse=always", image_, path}, &output) != 0) return "cp: " + output;
    return "";
}

void LoopFilesystem::thaw() const {
    const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::ioctl(fd, FITHAW, 0);
    ::close(fd);
}

BindMount::BindMount(const std::string& source, const std::string& target) : target_(target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failure_ = "cannot bind " + source + " at " + target + ": " + std::strerror(errno);
    }
}

BindMount::~BindMount() {
    if (failure_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
}

FileWriter::FileWriter(const LoopFilesystem& fs, const std::string& name)
    : fs_(fs), thread_([this, path = fs.mount_point() + "/" + name] { run(path); }) {
    eventually([&] { return tid_ != 0; });
}

FileWriter::~FileWriter() {
    stop_ = true;
    fs_.thaw();
    thread_.join();
}

char FileWriter::state() const {
    const std::string stat = read_file("/proc/self/task/" + std::to_string(tid_) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

void FileWriter::run(const std::string& path) {
    tid_ = static_cast<int>(::syscall(SYS_gettid));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char block[4096] = {'x'};
    while (!stop_ && fd >= 0) {
        if (::pwrite(fd, block, sizeof block, (writes_ % 256) * 4096) == sizeof block) ++writes_;
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace zov::test
