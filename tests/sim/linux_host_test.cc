// A real Linux host of the simulated SAN: the LUNs the array presents
// become loop devices over the units' images at a rescan written into the
// host's sysfs tree, with their SCSI addresses laid out as /sys has them, and
// go at the first rescan after the array took them away. A filesystem made
// on the source LUN opens on the replica of a clone, and a replica holds
// its source as it was at one instant while the host goes on writing.
//
// These tests need root and loop devices; on a machine without them they
// fail and say so.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "loop_device.h"
#include "platform/linux_mounts.h"
#include "support/test_support.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

const char* const array_scenario = R"(
sim subsystem SUB1
sim rate 0
sim disk DISK10000 20480
sim disk DISK20000 20480
sim disk DISK30000 30000
init DISK10000
add unit D1 DISK10000
sim write D1 first words
sim connection LNX1 adapter=1000-0000-C920-0001 offset=0
)";
const char* const linux_host = "sim host lnx os=linux adapter=10000000C9200001:3";

class LinuxHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = sim::loop_devices_missing();
        ASSERT_EQ(missing, "") << "this test needs a machine that gives loop devices";
        san_ = std::make_unique<SimulatedSan>(dir_.path(), std::string(array_scenario) + (booted() ? linux_host : ""));
        ASSERT_TRUE(san_->start()) << san_->output();
        root_ = san_->san() + "/hosts/lnx/sys";
    }

    // False: the SAN starts without its Linux host.
    virtual bool booted() const { return true; }

    // Whatever a test left behind is given back, also when it failed.
    void TearDown() override {
        for (auto m = mounts_.rbegin(); m != mounts_.rend(); ++m) ::umount2(m->c_str(), MNT_DETACH);
        if (san_ != nullptr) {
            san_->kill();
            run_program({built_program("sansim"), "release", san_->san()}, nullptr, san_->env());
        }
        const std::string here = fs::weakly_canonical(dir_.path()).string();
        EXPECT_EQ(mounts_under(here), std::vector<std::string>{}) << "sansim release leaves a mount";
        sim::detach_loops_under(here);
        // The kernel may take a moment to let go of a detached device.
        EXPECT_TRUE(eventually([&] { return sim::loops_under(here).empty(); })) << "a loop device is left on " << here;
    }

    // The loop devices on this test's images: the LUNs' devices.
    std::vector<std::string> loops() const {
        return sim::loops_under(fs::weakly_canonical(san_->san() + "/images").string());
    }
    static std::vector<std::string> mounts_under(const std::string& dir) {
        std::vector<std::string> found;
        for (const platform::MountEntry& m : platform::list_mounts()) {
            if (m.target.rfind(dir + "/", 0) == 0) found.push_back(m.target);
        }
        return found;
    }

    std::string cli(const std::string& command) { return san_->cli(command); }
    void rescan() { write_file(root_ + "/class/scsi_host/host3/scan", "- - -\n"); }
    std::string device_dir(const std::string& address) { return root_ + "/bus/scsi/devices/" + address; }
    // The block device of a SCSI device, "" while it has none.
    std::string block_device(const std::string& address) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(device_dir(address) + "/block", error)) {
            return "/dev/" + entry.path().filename().string();
        }
        return "";
    }
    std::string wait_for_device(const std::string& address) {
        std::string device;
        EXPECT_TRUE(eventually([&] { return !(device = block_device(address)).empty(); }))
            << address << " did not appear\n" << san_->output();
        return device;
    }
    std::string read_device(const std::string& device, std::size_t bytes) {
        std::string data(bytes, '\0');
        int fd = ::open(device.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << device;
        EXPECT_EQ(::pread(fd, data.data(), bytes, 0), static_cast<ssize_t>(bytes));
        ::close(fd);
        return data;
    }
    // Writes through the host's block device, flushed to the array.
    void write_device(const std::string& device, const std::string& data) {
        int fd = ::open(device.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << device;
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    std::string mount_point(const std::string& name) {
        const std::string path = dir_ / name;
        fs::create_directories(path);
        return path;
    }
    bool mount_device(const std::string& device, const std::string& at, unsigned long flags = 0) {
        if (::mount(device.c_str(), at.c_str(), "ext4", flags, nullptr) != 0) return false;
        mounts_.push_back(at);
        return true;
    }
    void unmount(const std::string& at) {
        ASSERT_EQ(::umount(at.c_str()), 0) << at;
        mounts_.erase(std::find(mounts_.begin(), mounts_.end(), at));
    }
    // A file of the filesystem on `device`, mounted read-only for the look.
    std::string mounted_file(const std::string& device, const std::string& name) {
        const std::string at = mount_point("look");
        if (!mount_device(device, at, MS_RDONLY)) {
            ADD_FAILURE() << "cannot mount " << device << ": " << std::strerror(errno);
            return "";
        }
        std::string content = read_file(at + "/" + name);
        unmount(at);
        return content;
    }

    TempDir dir_;
    std::unique_ptr<SimulatedSan> san_;
    std::string root_;
    std::vector<std::string> mounts_;
};

TEST_F(LinuxHost, LunsAreBlockDevicesUnderTheirScsiAddressesAndGoWhenTheArrayTakesThemAway) {
    // At the boot the host took what the array presents: the command
    // console LUN at LUN 0, D1 at LUN 1, holding D1's blocks.
    for (const char* link : {"/class/scsi_host/host3/scan", "/class/fc_host/host3/port_name",
                             "/bus/scsi/devices/host3/scsi_host/host3/proc_name"}) {
        EXPECT_TRUE(file_exists(root_ + link)) << link;
    }
    EXPECT_EQ(read_file(root_ + "/class/fc_host/host3/port_name"), "0x10000000c9200001\n");
    EXPECT_EQ(read_file(device_dir("3:0:0:0") + "/type"), "12\n");
    EXPECT_EQ(read_file(device_dir("3:0:0:0") + "/model"), "RQX80CCL        \n");
    EXPECT_EQ(block_device("3:0:0:0"), "");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/vendor"), "RQXCORP \n");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/model"), "RQX80           \n");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/type"), "0\n");
    const std::string d1 = block_device("3:0:0:1");
    ASSERT_NE(d1, "");
    EXPECT_EQ(read_file(device_dir("3:0:0:1") + "/block/" + d1.substr(5) + "/size"), "20480\n");
    EXPECT_EQ(read_device(d1, 11), "first words");

    // A new unit appears only at the rescan; one deleted goes at the next.
    cli("init DISK30000");
    cli("add unit D4 DISK30000");
    EXPECT_FALSE(file_exists(device_dir("3:0:0:4")));
    rescan();
    const std::string d4 = wait_for_device("3:0:0:4");
    EXPECT_EQ(read_file(device_dir("3:0:0:4") + "/block/" + d4.substr(5) + "/size"), "30000\n");
    cli("set D4 disable_access=all");
    EXPECT_TRUE(file_exists(device_dir("3:0:0:4")));
    rescan();
    ASSERT_TRUE(eventually([&] { return !file_exists(device_dir("3:0:0:4")); })) << san_->output();
    EXPECT_EQ(block_device("3:0:0:1"), d1) << "a LUN that stays keeps its device";
    EXPECT_TRUE(eventually([&] { return loops().size() == 1; })) << "the loop device stays";

    // The host removes a device through its delete file; a rescan finds the LUN again.
    write_file(device_dir("3:0:0:1") + "/delete", "1\n");
    ASSERT_TRUE(eventually([&] { return !file_exists(device_dir("3:0:0:1")); })) << san_->output();
    EXPECT_TRUE(eventually([&] { return loops().empty(); })) << "the loop device stays";
    const std::string here = fs::weakly_canonical(dir_.path()).string();
    EXPECT_TRUE(eventually([&] { return mounts_under(here).empty() && sim::loops_under(here).empty(); }))
        << "the images' home stays mounted without a device on it";
    rescan();
    EXPECT_EQ(read_device(wait_for_device("3:0:0:1"), 11), "first words");

    std::string shown;
    run_program({built_program("sansim"), "show", san_->san(), "host", "lnx"}, &shown, san_->env());
    EXPECT_NE(shown.find("device 3:0:0:1: unit D1 on /dev/loop"), std::string::npos) << shown;
}

class LinuxHostOfAnOlderSan : public LinuxHost {
protected:
    bool booted() const override { return false; }
};

// A loop device on an image from before the images had their home: a copy
// could not be one instant while it writes, so the array presents no LUN
// until it is gone; then the images move into their home.
TEST_F(LinuxHostOfAnOlderSan, NoLunIsPresentedWhileACopyOfItCouldNotBeOneInstant) {
    const std::string images = fs::weakly_canonical(san_->san() + "/images").string();
    std::string older;
    ASSERT_EQ(sim::attach_loop(images + "/DISK10000", 0, 20480 * 512, older), "");
    const std::string answer = cli(linux_host);
    EXPECT_NE(answer.find("LUN 3:0:0:1 not presented"), std::string::npos) << answer;
    EXPECT_NE(answer.find("loop devices sit on its images already"), std::string::npos) << answer;
    EXPECT_TRUE(file_exists(device_dir("3:0:0:0"))) << "the command console LUN has no image";
    EXPECT_FALSE(file_exists(device_dir("3:0:0:1")));
    EXPECT_FALSE(file_exists(images + ".xfs"));

    ASSERT_EQ(sim::detach_loop(older, 0), "");
    ASSERT_TRUE(eventually([&] { return loops().empty(); }));
    rescan();
    EXPECT_EQ(read_device(wait_for_device("3:0:0:1"), 11), "first words");
    EXPECT_TRUE(file_exists(images + ".xfs"));
}

TEST_F(LinuxHost, AFilesystemOnTheSourceOpensOnTheReplicaAsItWasAtTheSplit) {
    const std::string source = block_device("3:0:0:1");
    ASSERT_NE(source, "");
    ASSERT_EQ(run_program({"/sbin/mkfs.ext4", "-q", "-F", source}), 0);
    const std::string at_source = mount_point("source");
    ASSERT_TRUE(mount_device(source, at_source)) << std::strerror(errno);
    write_file(at_source + "/ledger", "before the split\n");
    // What the freeze does around a split: the host's cache reaches the array.
    unmount(at_source);

    // The clone the service runs for a JBOD unit; the source stays presented
    // through it, on the same device, while its disk becomes a mirrorset.
    for (const char* command : {"mirror DISK10000 M1", "set M1 nopolicy", "set M1 members=2", "init DISK20000",
                                "set M1 replace=DISK20000", "sim settle", "reduce DISK20000",
                                "init DISK20000 nodestroy", "add unit D2 DISK20000", "unmirror DISK10000"}) {
        EXPECT_EQ(cli(command), std::string(command).rfind("sim ", 0) == 0 ? "" : "\r\n") << command;
    }
    ASSERT_TRUE(mount_device(source, at_source));
    write_file(at_source + "/ledger", "after the split\n");
    unmount(at_source);

    rescan();
    const std::string replica = wait_for_device("3:0:0:2");
    EXPECT_EQ(block_device("3:0:0:1"), source);
    EXPECT_EQ(mounted_file(replica, "ledger"), "before the split\n");

    // A snapshot holds the source's blocks of its making.
    cli("init DISK30000");
    cli("add snap D3 DISK30000 D1");
    write_device(source, "overwritten");
    rescan();
    EXPECT_EQ(mounted_file(wait_for_device("3:0:0:3"), "ledger"), "after the split\n");

    // The undo: the replica's LUN goes, and with it its loop device.
    cli("del D2");
    cli("del D3");
    rescan();
    ASSERT_TRUE(eventually([&] { return !file_exists(device_dir("3:0:0:2")) && !file_exists(device_dir("3:0:0:3")); }));
    EXPECT_TRUE(eventually([&] { return loops() == std::vector<std::string>{source}; }));
}

// Stamps a block device page after page, one write at a time, in an order
// that leaps about the device, pass after pass: write n goes to page
// page_of(n), and each 512-byte block of it holds n + 1 and its own block
// number. The writes go past the host's cache (O_DIRECT), so a write that
// returned lies in the array's image.
class Stamper {
public:
    static constexpr std::int64_t page_bytes = 4096;
    static constexpr std::int64_t block_bytes = 512;

    Stamper(const std::string& device, std::int64_t pages)
        : pages_(pages), stride_(pages * 5 / 8 + 1), fd_(::open(device.c_str(), O_WRONLY | O_DIRECT)) {
        if (fd_ < 0) {
            error_ = "cannot open " + device + ": " + std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Stamper() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // The writes that have returned: 0 .. returned() - 1.
    std::int64_t returned() const { return returned_; }
    // The writes sent so far, the one on its way included.
    std::int64_t sent() const { return sent_; }
    // pages_ is a power of two and the stride odd: every pass stamps every page once.
    std::int64_t page_of(std::int64_t write) const { return (write % pages_) * stride_ % pages_; }
    std::int64_t pages() const { return pages_; }
    const std::string& error() const { return error_; }

private:
    void run() {
        void* memory = nullptr;
        if (::posix_memalign(&memory, page_bytes, page_bytes) != 0) return;
        std::unique_ptr<void, decltype(&std::free)> held(memory, &std::free);
        auto* words = static_cast<std::uint64_t*>(memory);
        for (std::int64_t n = 0; !stopping_; ++n) {
            const std::int64_t page = page_of(n);
            for (std::int64_t b = 0; b < page_bytes / block_bytes; ++b) {
                words[b * block_bytes / 8] = static_cast<std::uint64_t>(n + 1);
                words[b * block_bytes / 8 + 1] = static_cast<std::uint64_t>(page * (page_bytes / block_bytes) + b);
            }
            sent_ = n + 1;
            if (::pwrite(fd_, memory, page_bytes, page * page_bytes) != page_bytes) {
                error_ = std::string("write failed: ") + std::strerror(errno);
                return;
            }
            returned_ = n + 1;
        }
    }

    const std::int64_t pages_;
    const std::int64_t stride_;
    int fd_;
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> sent_{0};
    std::atomic<std::int64_t> returned_{0};
    std::thread thread_;
};

// "" when the image holds the device as it was after the stamper's writes
// 0 .. C for one C in [earliest, latest] (every page its last write at or
// before C), else what shows that it does not.
std::string one_instant(const std::string& image, const Stamper& stamper, std::int64_t earliest, std::int64_t latest) {
    const std::string bytes = read_file(image);
    if (static_cast<std::int64_t>(bytes.size()) < stamper.pages() * Stamper::page_bytes) {
        return image + " holds " + std::to_string(bytes.size()) + " bytes";
    }
    // C lies in [lowest, highest]: no earlier than a block's write and
    // before that block's next write, a pass later.
    std::int64_t lowest = earliest, highest = latest;
    std::string lowest_seen = "the copy's start", highest_seen = "the copy's end";
    const std::int64_t blocks = stamper.pages() * Stamper::page_bytes / Stamper::block_bytes;
    for (std::int64_t block = 0; block < blocks; ++block) {
        std::uint64_t words[2];
        std::memcpy(words, bytes.data() + block * Stamper::block_bytes, sizeof words);
        const std::int64_t write = static_cast<std::int64_t>(words[0]) - 1;
        const std::int64_t page = block * Stamper::block_bytes / Stamper::page_bytes;
        if (write < 0 || static_cast<std::int64_t>(words[1]) != block || stamper.page_of(write) != page) {
            return "block " + std::to_string(block) + " holds no stamp of its own (" + std::to_string(words[0]) +
                   ", " + std::to_string(words[1]) + ")";
        }
        const std::string seen = "block " + std::to_string(block) + " (write " + std::to_string(write) + ")";
        if (write > lowest) {
            lowest = write;
            lowest_seen = seen;
        }
        if (write + stamper.pages() - 1 < highest) {
            highest = write + stamper.pages() - 1;
            highest_seen = seen;
        }
    }
    if (lowest <= highest) return "";
    std::ostringstream why;
    why << "no one instant: " << lowest_seen << " is after write " << lowest << ", " << highest_seen
        << " is before write " << highest + 1 << " (the copy began after write " << earliest
        << " and ended before write " << latest + 1 << ")";
    return why.str();
}

// A copy the array makes of a unit while its host writes to it.
struct CopyCase {
    const char* name;
    std::vector<const char*> setup;  // makes D4 on 262144 blocks
    const char* copy;                // the command that copies
    std::vector<const char*> after;  // what makes the replica of the copies
    const char* replica;             // the holder whose image it is
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class LinuxHostCopy : public LinuxHost, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(LinuxHostCopy, TheReplicaHoldsTheUnitAsItWasAtOneInstantWhileTheHostWrites) {
    const CopyCase& c = GetParam();
    for (const char* command : c.setup) {
        const std::string answer = cli(command);
        ASSERT_EQ(answer.find("Error"), std::string::npos) << command << ": " << answer;
    }
    rescan();
    const std::string device = wait_for_device("3:0:0:4");
    ASSERT_NE(device, "");

    Stamper stamper(device, 262144 * 512 / Stamper::page_bytes);
    ASSERT_EQ(stamper.error(), "");
    // Every page stamped at least once, so that every block of the replica says when it was written.
    ASSERT_TRUE(eventually([&] { return stamper.returned() > stamper.pages() || !stamper.error().empty(); }));
    const std::int64_t earliest = stamper.returned() - 1;
    const std::string answer = cli(c.copy);
    const std::int64_t latest = stamper.sent() - 1;
    stamper.stop();
    ASSERT_EQ(answer, "\r\n") << c.copy;
    ASSERT_EQ(stamper.error(), "");
    for (const char* command : c.after) EXPECT_EQ(cli(command), "\r\n") << command;
    ASSERT_LT(earliest, latest) << "the host wrote nothing while the array copied";
    EXPECT_EQ(one_instant(san_->san() + "/images/" + c.replica, stamper, earliest, latest), "");
}

INSTANTIATE_TEST_SUITE_P(
    Copies, LinuxHostCopy,
    ::testing::Values(CopyCase{"SplitOfAMirrorMember",
                               {"sim disk DISK40000 262144", "sim disk DISK50000 262144",
                                "add mirror M4 DISK40000 DISK50000", "init M4", "add unit D4 M4"},
                               "reduce DISK50000",
                               {},
                               "DISK50000"},
                      // One reduce splits a member off each mirrorset of a stripeset: the
                      // members make a stripeset again that holds the unit of one instant.
                      CopyCase{"SplitOfAStripedUnitsMembers",
                               {"sim disk DISK40000 131072", "sim disk DISK40100 131072", "sim disk DISK50000 131072",
                                "sim disk DISK50100 131072", "add mirror M4 DISK40000 DISK40100",
                                "add mirror M5 DISK50000 DISK50100", "add stripe S4 M4 M5", "init S4",
                                "add unit D4 S4"},
                               "reduce DISK40100 DISK50100",
                               {"add stripe S5 DISK40100 DISK50100", "init S5 nodestroy"},
                               "S5"},
                      CopyCase{"Snapshot",
                               {"sim disk DISK40000 262144", "sim disk DISK50000 262144", "init DISK40000",
                                "add unit D4 DISK40000", "init DISK50000"},
                               "add snap D5 DISK50000 D4",
                               {},
                               "DISK50000"}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zov::test
