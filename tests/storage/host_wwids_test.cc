// This host's Fibre Channel adapter list as the storage texts carry it, from
// a simulated host's adapter file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "storage/controller_identity.h"
#include "support/test_support.h"

namespace zov {
namespace {

TEST(HostWwids, FromTheAdapterList) {
    struct Case {
        const char* behaviour;
        const char* adapters;
        const char* wwids;
    } cases[] = {
        {"no adapter", "", "none_0"},
        {"one adapter", "10000000C920A7DB lp0\n", "10000000c920a7db_lp0&"},
        {"a second port of the same adapter is listed once",
         "10000000c920a7db lp0\n10000000c920a7db lp1\n20000000c920a7dc lp2\n",
         "10000000c920a7db_lp0&20000000c920a7dc_lp2&"},
        {"short numbers are padded, 0x dropped", "0xA1 lp0\n0X00ff lp1\n",
         "00000000000000a1_lp0&00000000000000ff_lp1&"},
        {"a bare 0x, too many digits or no number at all is no adapter",
         "0x lp0\n10000000c920a7db0 lp1\nwwid lp2\n", "none_0"},
        {"at most eight adapters",
         "01 h1\n02 h2\n03 h3\n04 h4\n05 h5\n06 h6\n07 h7\n08 h8\n09 h9\n",
         "0000000000000001_h1&0000000000000002_h2&0000000000000003_h3&0000000000000004_h4&"
         "0000000000000005_h5&0000000000000006_h6&0000000000000007_h7&0000000000000008_h8&"},
    };
    test::TempDir dir;
    std::filesystem::create_directories(dir / "hosts/nodea");
    setenv("ZOV_SAN_DIR", dir.path().c_str(), 1);
    setenv("ZOV_HOST_NAME", "NodeA", 1);
    for (const Case& c : cases) {
        test::write_file(dir / "hosts/nodea/adapters", c.adapters);
        EXPECT_EQ(read_host_wwids(false), c.wwids) << c.behaviour;
    }
    unsetenv("ZOV_SAN_DIR");
    unsetenv("ZOV_HOST_NAME");
}

}  // namespace
}  // namespace zov
