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

LoopFilesystem::LoopFilesystem(const std::string& dir) : image_(dir + "/fs.img"), mount_point_(dir + "/mnt") {
    std::filesystem::create_directories(mount_point_);
    std::string output;
    if (run_program({"/usr/bin/truncate", "-s", "32M", image_}, &output) != 0 ||
        run_program({"/sbin/mkfs.ext4", "-q", "-F", image_}, &output) != 0 ||
        run_program({"/sbin/losetup", "--find", "--show", image_}, &output) != 0) {
        failure_ = "cannot make a loop-device filesystem: " + output;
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

void LoopFilesystem::thaw() const {
    const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::ioctl(fd, FITHAW, 0);
    ::close(fd);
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
