// quiex's side of the virtual device, in-process: a database stand-in opens
// the set and sends commands; the completions must be the ones the command
// loop promises (short read 38, unknown code 50), and a second process
// cannot take a name that is being served.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/virtual_device.h"
#include "quiex/device_transfer.h"
#include "quiex/tool_log.h"
#include "support/test_support.h"

namespace zov::quiex {
namespace {

using namespace platform;

class DeviceTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZOV_VD_DIR", dir.path().c_str(), 1);
        setenv("ZOV_TIME_SCALE", "0.01", 1);
        tool_dir = dir.path() + "/";
        run.dump_path = dir / "test.dmp";
        ASSERT_EQ(run.device_set.create(device_name), vd_ok);
    }
    void TearDown() override {
        unsetenv("ZOV_VD_DIR");
        unsetenv("ZOV_TIME_SCALE");
    }

    // Serves the device on this thread while `database` plays the other side.
    void serve_with(const std::function<void(VirtualDeviceClient&)>& database) {
        std::thread other([&] {
            VirtualDeviceClient client;
            ASSERT_EQ(client.open(device_name), vd_ok);
            database(client);
            client.close();
        });
        std::uint32_t result = vd_e_timeout;
        for (int i = 0; i < 500 && result == vd_e_timeout; ++i) result = run.device_set.get_configuration(1000);
        EXPECT_EQ(result, vd_ok);
        EXPECT_EQ(run.device_set.open_device(device_name), vd_ok);
        serve_device(run);
        other.join();
    }

    static VdCompletion send(VirtualDeviceClient& client, std::uint32_t code, const std::string& data = "",
                             std::uint64_t size = 0) {
        VdCommand command{code, size, std::vector<char>(data.begin(), data.end())};
        if (code == vdc_write) command.size = data.size();
        VdCompletion completion;
        EXPECT_EQ(client.send(command, completion), vd_ok) << code;
        return completion;
    }

    test::TempDir dir;
    QuiexRun run;
};

TEST_F(DeviceTransfer, WritesLandInTheDumpFileAndUnknownCodesAreRefused) {
    serve_with([](VirtualDeviceClient& db) {
        EXPECT_EQ(send(db, vdc_write, "metadata ").code, 0u);
        const VdCompletion written = send(db, vdc_write, "stream");
        EXPECT_EQ(written.code, 0u);
        EXPECT_EQ(written.transferred, 6u);
        EXPECT_EQ(send(db, vdc_flush).code, 0u);
        EXPECT_EQ(send(db, vdc_clear_error).code, 0u);
        EXPECT_EQ(send(db, 99).code, vd_completion_not_supported);
    });
    EXPECT_EQ(test::read_file(run.dump_path), "metadata stream");
    const std::string log = test::read_file(dir / "quiex.log");
    EXPECT_NE(log.find("unknown code 99"), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully completed data transfer."), std::string::npos) << log;
}

TEST_F(DeviceTransfer, AReadPastTheEndOfTheDumpIsCompletedWithCode38) {
    test::write_file(run.dump_path, "0123456789");
    run.restore_mode = true;
    serve_with([](VirtualDeviceClient& db) {
        const VdCompletion first = send(db, vdc_read, "", 6);
        EXPECT_EQ(first.code, 0u);
        EXPECT_EQ(std::string(first.data.begin(), first.data.end()), "012345");
        const VdCompletion rest = send(db, vdc_read, "", 6);
        EXPECT_EQ(rest.code, vd_completion_eof);
        EXPECT_EQ(std::string(rest.data.begin(), rest.data.end()), "6789");
    });
}

TEST_F(DeviceTransfer, AMissingDumpFileEndsTheTransfer) {
    run.restore_mode = true;
    run.dump_path = dir / "missing.dmp";
    std::thread other([] {
        VirtualDeviceClient client;
        EXPECT_EQ(client.open(device_name), vd_ok);
        VdCompletion completion;
        // quiex gives up on the device: the database sees it go away.
        EXPECT_NE(client.send(VdCommand{vdc_read, 4, {}}, completion), vd_ok);
    });
    ASSERT_EQ(run.device_set.get_configuration(100000), vd_ok);
    serve_device(run);
    run.device_set.close();
    other.join();
    EXPECT_NE(test::read_file(dir / "quiex.log").find("Failed to open: " + run.dump_path), std::string::npos);
}

TEST_F(DeviceTransfer, ANameBeingServedCannotBeCreatedTwice) {
    VirtualDeviceSet second;
    EXPECT_EQ(second.create(device_name), vd_e_exists);
    run.device_set.close();
    EXPECT_EQ(second.create(device_name), vd_ok);  // free again once closed
    VirtualDeviceClient client;
    EXPECT_EQ(client.open("OTHER"), vd_e_not_open);
}

// The endpoints' directory may be a shared one (/tmp): a lock planted there
// as a link must not make quiex create or open the file it points to.
TEST_F(DeviceTransfer, ALockThatIsALinkIsNotFollowed) {
    const std::string target = dir / "planted";
    ASSERT_EQ(::symlink(target.c_str(), (virtual_device_dir() + "/LINKED.lock").c_str()), 0);
    VirtualDeviceSet set;
    EXPECT_EQ(set.create("LINKED"), vd_e_failed);
    EXPECT_FALSE(test::file_exists(target));
}

}  // namespace
}  // namespace zov::quiex
