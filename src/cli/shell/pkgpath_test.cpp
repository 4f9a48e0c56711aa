/*
 * Exercises the helpers that derive an install root from a state directory, list the bin folders
 * below a root, extend a search path and pick build cache folders. The helpers are declared here
 * by hand, so these declarations must match the definitions in pkgpath.cpp. The single test begins
 * with checks on plain strings, then builds a scratch tree and changes it step by step, so the
 * later checks depend on the order.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/tar/archive_testing.h"

namespace zelko::shell {

// Defined in pkgpath.cpp.
namespace internal {
std::string installRootFor(std::string_view stateDir);
std::vector<std::string> installedBinDirs(std::string_view root);
bool pathContains(std::string_view path, std::string_view dir);
std::string appendPaths(std::string_view path, const std::vector<std::string>& dirs);
bool hasBuildToolchain(const std::vector<std::string>& binDirs);
std::vector<std::pair<std::string, std::string>> buildCachesAtDisk(
    const std::string& root, const std::vector<std::string>& binDirs,
    const std::function<bool(const std::string&)>& isSet);
}  // namespace internal

namespace {

using tar::testing::ScratchDir;
using ::testing::ElementsAre;

TEST(PackagePathFunctionsTest, InstallRootBinDirsAndCaches) {
    EXPECT_EQ(internal::installRootFor("/zelko-data/.zelko"), "/zelko-data");
    EXPECT_EQ(internal::installRootFor("/zelko-data"), "/");
    // The text begins with "/zelko-data" but names another folder, so the match has to end at a
    // path separator. An empty result means no install root.
    EXPECT_EQ(internal::installRootFor("/zelko-database/.zelko"), "");
    EXPECT_EQ(internal::installRootFor("/tmp/x/.zelko"), "");
    EXPECT_EQ(internal::installRootFor(""), "");

    EXPECT_TRUE(internal::pathContains("/bin:/opt/x/bin", "/opt/x/bin"));
    EXPECT_FALSE(internal::pathContains("/bin:/opt/x/bin2", "/opt/x/bin"));
    EXPECT_FALSE(internal::pathContains("/bin", ""));
    // "/bin" is already on the path and the second "/a" repeats one just added, so a single "/a"
    // is appended.
    EXPECT_EQ(internal::appendPaths("/bin", {"/a", "/bin", "/a"}), "/bin:/a");

    ScratchDir root;
    // "pkg/bin" and ".x/bin" are there to be left out: the expected list below names neither.
    for (const char* d : {"tool/bin", "real/bin", "pkg/bin", ".x/bin"})
        std::filesystem::create_directories(root / d);
    // A link to a package folder is no package; a link named bin inside one is followed.
    ASSERT_EQ(::symlink((root / "tool").c_str(), (root / "alias").c_str()), 0);
    std::filesystem::create_directories(root / "linked/real-bin");
    ASSERT_EQ(::symlink("real-bin", (root / "linked/bin").c_str()), 0);
    EXPECT_THAT(internal::installedBinDirs(root.path()),
                ElementsAre(root / "linked/bin", root / "real/bin", root / "tool/bin"));

    auto unset = [](const std::string&) { return false; };
    const std::vector<std::string> dirs = internal::installedBinDirs(root.path());
    // The bin folders exist but hold no cmake yet, so no cache is offered.
    EXPECT_TRUE(internal::buildCachesAtDisk(root.path(), dirs, unset).empty());
    std::ofstream(root / "tool/bin/cmake") << "#!/bin/sh\n";
    EXPECT_THAT(internal::buildCachesAtDisk(root.path(), dirs, unset),
                ElementsAre(std::pair{std::string("CCACHE_DIR"), root / "ccache"},
                            std::pair{std::string("CLANG_MODULE_CACHE_PATH"),
                                      root / "clang-module-cache"}));
    // Nothing in the test makes this folder, so the call above created it as well as naming it.
    EXPECT_TRUE(std::filesystem::is_directory(root / "ccache"));
    auto ccacheSet = [](const std::string& name) { return name == "CCACHE_DIR"; };
    // A variable that is already set is left alone: of the two pairs only CLANG_MODULE_CACHE_PATH
    // remains.
    EXPECT_EQ(internal::buildCachesAtDisk(root.path(), dirs, ccacheSet).size(), 1u);
    // A folder named like the driver is not the driver.
    std::filesystem::remove(root / "tool/bin/cmake");
    std::filesystem::create_directories(root / "tool/bin/cmake");
    EXPECT_FALSE(internal::hasBuildToolchain(dirs));
}

}  // namespace
}  // namespace zelko::shell
