// For the filesystem freeze's tests (as root): an ext4 filesystem (32 MiB
// unless told) in an image file in the test's directory, on a loop device,
// mounted at DIR/mnt; thawed, unmounted and detached at destruction
// whatever a test left. The image copied while the device takes no writes
// is what a split of the array would give: one instant of the device. A FileWriter writes a block to a file on it without pause; at its
// end it thaws the filesystem first, so that a failed test cannot leave its
// thread waiting for ever.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zov::test {

class LoopFilesystem {
public:
    explicit LoopFilesystem(const std::string& dir, int size_mib = 32);
    // The filesystem of `image`, a copy of another's (mounted as after a crash).
    LoopFilesystem(const std::string& dir, const std::string& image);
    ~LoopFilesystem();
    LoopFilesystem(const LoopFilesystem&) = delete;
    LoopFilesystem& operator=(const LoopFilesystem&) = delete;

    const std::string& failure() const { return failure_; }  // "" once mounted
    const std::string& mount_point() const { return mount_point_; }
    void thaw() const;
    // Copies the whole image to `path`: "" or what went wrong.
    std::string copy_image(const std::string& path) const;

private:
    void attach_and_mount();

    std::string image_;
    std::string mount_point_;
    std::string device_;
    std::string failure_;
    bool mounted_ = false;
};

// `source` (a directory or a file) bound at `target` (which must exist)
// for the test's life; "" from failure() once bound.
class BindMount {
public:
    BindMount(const std::string& source, const std::string& target);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    const std::string& failure() const { return failure_; }

private:
    std::string target_;
    std::string failure_;
};

class FileWriter {
public:
    FileWriter(const LoopFilesystem& fs, const std::string& name);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    long long writes() const { return writes_; }
    // The thread's state in the kernel's own view: 'D' while a write waits.
    char state() const;

private:
    void run(const std::string& path);

    const LoopFilesystem& fs_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> writes_{0};
    std::atomic<int> tid_{0};
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zov::test
