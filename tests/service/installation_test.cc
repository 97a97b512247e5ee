// `make install PREFIX=DIR` lays out an installation the service can run
// from, and a second install keeps the operator's settings and node key.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace zov {
namespace {

int install_into(const std::string& prefix, std::string& output) {
    return test::run_program({"/usr/bin/env", "cmake", "--install", ZOV_BUILD_DIR, "--prefix", prefix}, &output);
}

TEST(Installation, LaysOutTheTreeAndKeepsSettingsAndKey) {
    test::TempDir dir;
    const std::string home = dir / "zov";
    std::string output;
    ASSERT_EQ(install_into(home, output), 0) << output;
    for (const char* path : {"bin/zov", "bin/sansim", "bin/zov.ini", "bin/zov.key", "bin/shoThisRules.txt"}) {
        EXPECT_TRUE(test::file_exists(home + "/" + path)) << path;
    }
    for (const char* path : {"bin/jobs", "log", "html"}) {
        EXPECT_TRUE(std::filesystem::is_directory(home + "/" + path)) << path;
    }
    struct stat key = {};
    ASSERT_EQ(stat((home + "/bin/zov.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_GE(test::read_file(home + "/bin/zov.key").size(), 64u);

    test::write_file(home + "/bin/zov.ini", "server mine\n");
    const std::string first_key = test::read_file(home + "/bin/zov.key");
    ASSERT_EQ(install_into(home, output), 0) << output;
    EXPECT_EQ(test::read_file(home + "/bin/zov.ini"), "server mine\n");
    EXPECT_EQ(test::read_file(home + "/bin/zov.key"), first_key);
}

}  // namespace
}  // namespace zov
