#include "quiex/filesystem_of.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zov::quiex {

bool is_mount_root(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return false;
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    struct stat self {}, parent {};
    if (::stat(path.c_str(), &self) != 0 || ::stat((path + "/..").c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

std::string mount_point_of(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return "";
    std::string dir = resolved;
    while (dir != "/" && !is_mount_root(dir)) dir = dir.substr(0, std::max<std::size_t>(1, dir.rfind('/')));
    return dir;
}

std::string write_filesystem_to_device(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "cannot open " + path + " to write its filesystem to the device: " + std::strerror(errno);
    }
    const int result = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (result == 0) return "";
    return "cannot write the filesystem of " + path + " to the device: " + std::strerror(result);
}

}  // namespace zov::quiex
