// A clone's replica on a mount host, end to end: a real server that drives
// the simulated array through its agent, a real client as the mount host
// (Windows 2000 or NT 4), the replica made by hand on the array, and the
// mount host's commands run through its external command file. The letter
// must read the source's data as it was at the split; dismount and
// forcescan after the unit is deleted must leave the host as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "e2e/stand_in_server.h"
#include "support/test_support.h"

namespace zov {
namespace {

std::string scenario(const std::string& os) {
    return "sim subsystem SUB7\n"
           "sim controller this serial=ZG10000001 firmware=V86P-0\n"
           "sim controller other serial=ZG10000002 firmware=V86P-0\n"
           "sim disk DISK10000 100000\n"
           "sim disk DISK20000 100000\n"
           "init DISK10000\n"
           "add unit D1 DISK10000\n"
           "set D1 disable_access=all\n"
           "sim write D1 alpha bravo\n"
           "sim connection MH1 os=WINNT controller=this port=1 offset=0 adapter=1000-0000-C920-A7DB\n"
           "sim host mh os=" + os + " adapter=10000000C920A7DB:2\n";
}

// The part of `sansim show` that tells what the host holds: disks, volumes,
// names and letters (not what the array presents or the last rescan saw).
std::string host_devices(const std::string& show) {
    std::size_t disks = show.find("Disks:\n");
    return disks == std::string::npos ? show : show.substr(disks);
}

class MountHostRun : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::vector<std::string> hosts{"srv", "mh"};
        san = std::make_unique<test::SimulatedSan>(dir / "sim", scenario(GetParam()), hosts);
        ASSERT_TRUE(san->start()) << san->output();
        network = std::make_unique<test::NodeNetwork>(dir / "nodes", hosts, san.get());
        srv = std::make_unique<test::Node>(*network, "srv",
                                           "server srv\nstor1 srv sub7\nzarn " + san->agent_dir() +
                                               "\nnoupdateservices\n");
        srv->env()["ZOV_HTTP_PORT"] = std::to_string(test::free_port());
        mh = std::make_unique<test::Node>(*network, "mh", "server srv\nnoupdateservices\n");
        std::filesystem::copy_file(test::built_program("zovfs"), mh->installation().program("zovfs"));
        ASSERT_TRUE(srv->start()) << srv->output();
        ASSERT_TRUE(mh->start()) << mh->output();
        ASSERT_TRUE(mh->wait_for("clientstart")) << mh->log();
    }

    // `node` runs `request` from its external command file; the status it leaves.
    static std::string run(test::Node& node, const std::string& request) {
        const std::string stem = node.installation().bin() + "jobs/zov0";
        std::remove((stem + ".sta").c_str());
        test::write_file(stem + ".new", request + "\n");
        std::rename((stem + ".new").c_str(), (stem + ".ext").c_str());
        test::eventually([&] { return !test::file_exists(stem + ".ext") && test::file_exists(stem + ".sta"); });
        return test::read_file(stem + ".sta");
    }

    std::string show() const {
        std::string output;
        test::run_program({test::built_program("sansim"), "show", san->san(), "host", "mh"}, &output, san->env());
        return output;
    }
    int cat(const std::string& letter, std::string& output) const {
        return test::run_program({test::built_program("sansim"), "cat", san->san(), "mh", letter}, &output,
                                 san->env());
    }
    std::string mnt() const { return test::read_file(mh->installation().bin() + "zov.mnt"); }

    // The replica of D1 as a clone leaves it: a mirror member copied, split
    // off and initialised without losing its data, on DISK20000.
    void split_clone() {
        for (const char* command : {"mirror DISK10000 C1", "set C1 nopolicy", "set C1 members=2",
                                    "set C1 replace=DISK20000", "sim settle", "reduce DISK20000",
                                    "init DISK20000 nodestroy"}) {
            EXPECT_EQ(san->cli(command), std::string(command).rfind("sim", 0) == 0 ? "" : "\r\n") << command;
        }
        san->cli("sim write D1 written after the split");
    }

    test::TempDir dir;
    std::unique_ptr<test::SimulatedSan> san;
    std::unique_ptr<test::NodeNetwork> network;
    std::unique_ptr<test::Node> srv, mh;
};

TEST_P(MountHostRun, AClonesReplicaIsMountedUnderTheRequestedLetterAndTakenAwayAgain) {
    const bool nt5 = std::string(GetParam()) == "nt5";
    const std::string before = host_devices(show());
    split_clone();

    // The mount host reserves its slot before the replica's unit exists.
    EXPECT_EQ(run(*mh, "mountverify nightly 0 2 this 1 3 100000 d1"), "Job complete!\n") << mh->log();
    EXPECT_NE(mnt().find("2 " + std::string(nt5 ? "0" : "1") + " nightly newpending 3 100000 none this\n"),
              std::string::npos)
        << mnt();

    // The server makes the replica's unit through the agent and presents it.
    EXPECT_EQ(run(*srv, "cli add unit D3 DISK20000"), "Job complete!\n") << srv->log();
    EXPECT_EQ(run(*srv, "cli set D3 disable!u!access=all"), "Job complete!\n") << srv->log();
    EXPECT_EQ(run(*srv, "cli set D3 enable!u!access=MH1"), "Job complete!\n") << srv->log();

    EXPECT_EQ(run(*mh, "mount nightly g: 3 100000"), "Job complete!\n") << mh->log();
    std::string data;
    EXPECT_EQ(cat("G", data), 0) << data << show();
    EXPECT_EQ(data, "alpha bravo");
    EXPECT_NE(mnt().find(" nightly zovmnt 3 100000 g this\n"), std::string::npos) << mnt();
    if (nt5) {
        EXPECT_NE(mh->log().find("renaming d to g"), std::string::npos) << mh->log();  // the host had lettered it D:
    } else {
        EXPECT_NE(show().find("  g: \\Device\\Harddisk1\\Partition1\n"), std::string::npos) << show();
    }

    // Another replica reserved, and its mount under a letter in use.
    EXPECT_EQ(run(*mh, "mountverify weekly 0 2 this 1 4 100000 d1 d3"), "Job complete!\n") << mh->log();
    EXPECT_EQ(run(*mh, "mount weekly c: 4 100000"),
              nt5 ? "Job error: mount: drive letter already in use\n" : "Job error: drive letter already in use\n");

    EXPECT_EQ(run(*mh, "dismount nightly"), "Job complete!\n") << mh->log();
    EXPECT_NE(cat("G", data), 0);
    EXPECT_EQ(run(*srv, "cli del D3"), "Job complete!\n") << srv->log();
    EXPECT_EQ(run(*mh, "forcescan"), "Job complete!\n") << mh->log();
    EXPECT_NE(mnt().find(" none free 3 100000 none this\n"), std::string::npos) << mnt();
    const std::string after = host_devices(show());
    if (nt5) {
        EXPECT_EQ(after, before);
    } else {
        // NT 4 keeps the disk object until its next boot (forcescan does not
        // wait there); names and letters are as they were.
        EXPECT_NE(after.find("Disk 1: san port 2 target 0 LUN 3, 100000 blocks"), std::string::npos) << after;
        EXPECT_EQ(after.substr(after.find("DOS devices:")), before.substr(before.find("DOS devices:")));
    }
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, MountHostRun, ::testing::Values("nt5", "nt4"));

// The same commands as a server sends them over the node link: the mount
// host answers mountverify with "mountverified ok LUNS" and the others with
// their completion reports.
TEST(MountHostLink, AnswersTheServersLinesOverTheNodeLink) {
    test::TempDir dir;
    const std::vector<std::string> hosts{"srv", "mh"};
    test::SimulatedSan san(dir / "sim", scenario("nt5"), hosts);
    ASSERT_TRUE(san.start()) << san.output();
    test::NodeNetwork network(dir / "nodes", hosts, &san);
    test::Node mh(network, "mh", "server srv\nnoupdateservices\n");
    std::filesystem::copy_file(test::built_program("zovfs"), mh.installation().program("zovfs"));
    test::StandInServer server(network.port(), network.key());
    ASSERT_TRUE(mh.start()) << mh.output();
    ASSERT_TRUE(server.accept()) << mh.log();
    std::string body;
    ASSERT_TRUE(server.wait_for("client online", body)) << mh.log();
    server.send("srv mh clientstart V1.1a(60)\n");
    ASSERT_TRUE(mh.wait_for("executing: srv mh clientstart")) << mh.log();

    // LUN 3 is taken by unit D3 already: the replica gets LUN 4.
    server.send("srv mh mountverify nightly 0 2 this 1 3 100000 d1 d3\n");
    ASSERT_TRUE(server.wait_for("mountverified", body)) << mh.log();
    EXPECT_EQ(body, "mh srv mountverified ok 4 ");

    for (const char* command : {"init DISK20000", "add unit D4 DISK20000", "sim write D4 replica"}) san.cli(command);
    server.send("srv mh mount nightly G: 4 100000\n");
    ASSERT_TRUE(server.wait_for("done mount", body)) << mh.log();
    EXPECT_EQ(body, "mh srv done mount ");  // no error
    std::string data;
    test::run_program({test::built_program("sansim"), "cat", san.san(), "mh", "g"}, &data, san.env());
    EXPECT_EQ(data, "replica");

    server.send("srv mh dismount nightly\n");
    ASSERT_TRUE(server.wait_for("done dismount", body)) << mh.log();
    EXPECT_EQ(body, "mh srv done dismount ");
    san.cli("del D4");
    server.send("srv mh forcescan\n");
    ASSERT_TRUE(server.wait_for("done forcescan", body)) << mh.log();
    EXPECT_EQ(body, "mh srv done forcescan ");

    // A count of replicas larger than the line: only the words it holds are read.
    server.send("srv mh mountverify evil 2147483647 2 this 2000000000 5 6\n");
    ASSERT_TRUE(server.wait_for("mountverified", body)) << mh.log();
    EXPECT_EQ(body, "mh srv mountverified ok 5 6 ");
    // A drive letter that is not one names no device of the host.
    server.send("srv mh mount evil ../x: 5 0\n");
    ASSERT_TRUE(server.wait_for("done mount", body)) << mh.log();
    EXPECT_EQ(body, "mh srv done mount drive letter not valid: ../x");
    EXPECT_EQ(server.damaged(), 0);
}

}  // namespace
}  // namespace zov
