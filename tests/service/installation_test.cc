// `make install PREFIX=DIR` lays out an installation the service can run
// from, a second install keeps the operator's settings, and `make package`
// builds a Debian package of the service alone that runs from where it
// unpacks.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace zov {
namespace {

int install_into(const std::string& prefix, std::string& output, const std::map<std::string, std::string>& env = {}) {
    return test::run_program({"/usr/bin/env", "cmake", "--install", ZOV_BUILD_DIR, "--prefix", prefix}, &output, env);
}

TEST(Installation, LaysOutTheTreeAndKeepsSettingsButShipsNoKey) {
    test::TempDir dir;
    const std::string home = dir / "zov";
    std::string output;
    ASSERT_EQ(install_into(home, output), 0) << output;
    for (const char* path : {"bin/zov", "bin/sansim", "bin/zov.ini", "bin/shoThisRules.txt"}) {
        EXPECT_TRUE(test::file_exists(home + "/" + path)) << path;
    }
    for (const char* path : {"bin/jobs", "log", "html"}) {
        EXPECT_TRUE(std::filesystem::is_directory(home + "/" + path)) << path;
    }
    // A node makes its own key at its first start.
    EXPECT_FALSE(test::file_exists(home + "/bin/zov.key"));

    test::write_file(home + "/bin/zov.ini", "server mine\n");
    ASSERT_EQ(install_into(home, output), 0) << output;
    EXPECT_EQ(test::read_file(home + "/bin/zov.ini"), "server mine\n");
}

TEST(Installation, DestdirPutsEverythingUnderTheStagingRoot) {
    test::TempDir dir;
    const std::string prefix = dir / "opt/zov";
    std::filesystem::create_directories(prefix + "/bin");
    test::write_file(prefix + "/bin/zov.ini", "server mine\n");  // the target's own, not the stage's
    std::string output;
    ASSERT_EQ(install_into(prefix, output, {{"DESTDIR", dir / "stage"}}), 0) << output;
    for (const char* path : {"bin/zov", "bin/zov.ini", "bin/jobs", "html/login.htm"}) {
        EXPECT_TRUE(test::file_exists(dir.path() + "/stage" + prefix + "/" + path)) << path;
    }
    EXPECT_EQ(test::read_file(prefix + "/bin/zov.ini"), "server mine\n");
    EXPECT_FALSE(test::file_exists(prefix + "/bin/zov"));
}

TEST(Package, HoldsTheServiceWithoutSimulatorsAndRunsFromWhereItUnpacks) {
    test::TempDir dir;
    std::string output;
    ASSERT_EQ(test::run_program({"/usr/bin/env", "cpack", "-G", "DEB", "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none", "-B", dir / "out", "--config",
                                 std::string(ZOV_BUILD_DIR) + "/CPackConfig.cmake"},
                                &output),
              0)
        << output;
    std::string deb;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        if (entry.path().extension() == ".deb") deb = entry.path();
    }
    ASSERT_FALSE(deb.empty()) << output;
    ASSERT_EQ(test::run_program({"/usr/bin/dpkg", "-x", deb, dir / "root"}, &output), 0) << output;
    const std::string bin = dir / "root/opt/zov/bin/";
    for (const char* present : {"zov", "zovfs", "quiex", "libdskvol.so", "zov.ini", "shoThisRules.txt"}) {
        EXPECT_TRUE(test::file_exists(bin + present)) << present;
    }
    for (const char* absent : {"sansim", "dbserver", "zov.key"}) EXPECT_FALSE(test::file_exists(bin + absent)) << absent;
    EXPECT_TRUE(test::file_exists(dir / "root/opt/zov/html/login.htm"));

    ASSERT_EQ(test::run_program({bin + "zov", "--version"}, &output), 0) << output;
    EXPECT_EQ(output.rfind("ZOV V", 0), 0u) << output;
    ASSERT_EQ(test::run_program({bin + "zov", "--help"}, &output), 0) << output;
    EXPECT_NE(output.find("ZOV install"), std::string::npos) << output;

    ASSERT_EQ(test::run_program({"/usr/bin/dpkg-deb", "-I", deb}, &output), 0);
    EXPECT_NE(output.find("postinst"), std::string::npos) << output;
    EXPECT_NE(output.find("Depends: "), std::string::npos) << output;
}

}  // namespace
}  // namespace zov
