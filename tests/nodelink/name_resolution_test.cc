#include "platform/name_resolution.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

namespace zov::platform {
namespace {

std::vector<std::string> texts(const std::vector<in_addr>& addresses) {
    std::vector<std::string> result;
    for (const in_addr& address : addresses) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address, text, sizeof text);
        result.push_back(text);
    }
    return result;
}

class NameResolution : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir / "hosts",
                         "# simulated hosts\n"
                         "127.0.0.5   Stor1 storage-alias   # the storage host\n"
                         "127.0.0.6 mount1\n"
                         "not-an-address mount1\n"
                         "::1 mount1\n"
                         "127.0.0.7\tMOUNT1\n"
                         "127.0.0.6 mount1 # listed twice\n"
                         "#127.0.0.9 commented\n");
        setenv("ZOV_HOSTS_FILE", (dir / "hosts").c_str(), 1);
    }
    void TearDown() override { unsetenv("ZOV_HOSTS_FILE"); }
    test::TempDir dir;
};

TEST_F(NameResolution, HostsFileComesFirstAndIgnoresCase) {
    struct Case {
        const char* name;
        std::vector<std::string> expected;
    } cases[] = {
        {"stor1", {"127.0.0.5"}},
        {"STOR1", {"127.0.0.5"}},
        {"Storage-Alias", {"127.0.0.5"}},
        // every IPv4 line counts, in file order, each address once
        {"mount1", {"127.0.0.6", "127.0.0.7"}},
    };
    for (const Case& c : cases) {
        int error = -1;
        EXPECT_EQ(texts(resolve_host(c.name, error)), c.expected) << c.name;
        EXPECT_EQ(error, 0) << c.name;
    }
}

TEST_F(NameResolution, FallsBackToTheSystemResolver) {
    int error = -1;
    // "localhost" is not in our file; the system's own hosts database has it.
    std::vector<std::string> found = texts(resolve_host("localhost", error));
    EXPECT_EQ(error, 0);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], "127.0.0.1");
    // A commented-out line is not an entry.
    found = texts(resolve_host("127.0.0.9", error));
    EXPECT_EQ(found, std::vector<std::string>{"127.0.0.9"});
}

TEST_F(NameResolution, EmptyNameIsHostNotFound) {
    int error = 0;
    EXPECT_TRUE(resolve_host("", error).empty());
    EXPECT_EQ(error, host_not_found_error);
}

}  // namespace
}  // namespace zov::platform
