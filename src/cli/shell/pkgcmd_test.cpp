/*
 * Runs the shell's pkg command line by line against a package manager service registered in the
 * same process, comparing the printed text and exit status with what is expected. The fixture
 * registers the service over a catalogue and points its installs and downloads at a scratch
 * folder, so a test may swap in its own catalogue before its first command. State carries over
 * between commands within one test: what one line installs, later lines list, refuse to install
 * again or remove. The last test skips the command and calls the path and cache functions directly
 * on folder trees it builds.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/http_testing.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/pkgmgr/pkgmgr.h"
#include "storage/tar/archive_testing.h"

namespace zelko::shell {

namespace internal {
// Hand-written copies of the signatures defined beside the command. A changed parameter list shows
// up as an undefined symbol at link time, while a changed return type may link unnoticed, so both
// places have to be edited together.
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
using ::testing::HasSubstr;

// A shell with "pkgmgr" over `catalogue`, installing into a scratch folder.
class PkgCmdTest : public ::testing::Test {
  protected:
    void SetUp() override { start(svc::defaultRepo()); }
    // May be called again after SetUp: a test with its own catalogue registers a second service,
    // and its expected output relies on that one answering from then on.
    void start(std::vector<svc::pkgDef> catalogue) {
        svc::PkgFetchOptions fetch;
        fetch.downloadDir = scratch / "tmp";
        fx.host().Register(
            std::make_shared<svc::PkgMgr>(&fx.host(), dataDir(), std::move(catalogue), fetch));
    }
    std::string dataDir() const { return scratch / "data"; }
    std::string run(std::string_view line) { return fx.run(line); }
    int64_t status() { return fx.shell().LastExit(); }

    // Declared before the shell fixture because members are destroyed in reverse order: the shell
    // side goes first, while the folder object its service writes to is still alive.
    ScratchDir scratch;
    ShellFixture fx;
};

TEST_F(PkgCmdTest, HelpUsageAndUpdate) {
    // The form column is padded to 21 characters after two spaces, so the 18 characters of "pkg
    // install <name>" are followed by three blanks.
    const std::string help =
        "pkg — Zelko package manager\n\n"
        "  pkg install <name>   Install a package\n"
        "  pkg remove <name>    Remove a package\n"
        "  pkg list             List installed packages\n"
        "  pkg search [query]   Search available packages\n"
        "  pkg info <name>      Show package details\n"
        "  pkg update           Check for updates\n";
    struct Case {
        std::string line;
        std::string out;
        int64_t status;
    };
    // One shell runs these in order. The command only ever sets the status to 1, so a 0 right
    // after a failing line, as with update after remove, also shows that the status is cleared
    // between commands. The closing list case needs every earlier line to have installed nothing.
    const Case cases[] = {
        {"pkg", help, 0},
        {"pkg frobnicate", help, 0},
        {"pkg install", "usage: pkg install <package> [package...]\n", 1},
        {"pkg remove", "usage: pkg remove <package>\n", 1},
        {"pkg uninstall", "usage: pkg remove <package>\n", 1},
        {"pkg info", "usage: pkg info <package>\n", 1},
        {"pkg show emacs", "package not found: emacs\n", 1},
        {"pkg remove vim", "Removing vim...\n  error: not installed: vim\n", 1},
        {"pkg update", "Checking for updates...\nAll packages are up to date.\n", 0},
        {"pkg list", "No packages installed.\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.out) << c.line;
        EXPECT_EQ(status(), c.status) << c.line;
    }
}

// Dependencies are printed before the package that pulled them in. The "recorded in" line appears
// only when the reply carries no warning, which is also when the status stays 0.
TEST_F(PkgCmdTest, InstallPrintsEachPackageAndFailsOnAnyError) {
    EXPECT_EQ(run("pkg install nodejs"),
              "Installing nodejs...\n"
              "  dependency installed: npm\n"
              "  nodejs 21.6.1 installed (3 files)\n"
              "  install dir: " +
                  dataDir() +
                  "\n"
                  "  recorded in " +
                  dataDir() + "/pkg/installed.json (survives reboot)\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(run("pkg install vim emacs"),
              "Installing vim...\n"
              "  vim 9.1.0 installed (2 files)\n"
              "  install dir: " +
                  dataDir() +
                  "\n"
                  "  recorded in " +
                  dataDir() +
                  "/pkg/installed.json (survives reboot)\n"
                  "Installing emacs...\n"
                  "  error: package not found: emacs\n");
    EXPECT_EQ(status(), 1);
    // A failure does not stop the names after it.
    EXPECT_THAT(run("pkg install npm git"),
                HasSubstr("  error: already installed: npm\nInstalling git...\n  git 2.44.0 "
                          "installed (2 files)\n"));
    // Here the failing name comes first and the good one last: a later success does not reset the
    // status to 0.
    EXPECT_EQ(status(), 1);
    // "set number\n" is exactly 11 bytes, so only the first line of the installed file is
    // compared.
    EXPECT_EQ(fx.file("/etc/vim/vimrc").substr(0, 11), "set number\n");
    EXPECT_EQ(run("pkg remove vim"), "Removing vim...\n  vim removed\n");
    EXPECT_EQ(fx.file("/etc/vim/vimrc"), "<missing>");
}

TEST_F(PkgCmdTest, ListSearchAndInfoTables) {
    run("pkg install vim git");
    // Rows come out in name order, although vim was named first in the install.
    EXPECT_EQ(run("pkg list"),
              "PACKAGE          VERSION    FILES  DESCRIPTION\n"
              "git              2.44.0         2  Distributed version control system\n"
              "vim              9.1.0          2  Vi IMproved — advanced text editor\n"
              "\n2 packages installed\n");
    EXPECT_EQ(run("pkg search nginx"),
              "PACKAGE          VERSION    SIZE   INST  DESCRIPTION\n"
              "nginx            1.25.4     2.1MB        High-performance HTTP server and re...\n"
              "\n1 packages available (* = installed)\n");
    // The cut counts bytes, not characters: the dash takes three bytes in UTF-8, making this
    // description 36 bytes long, one over the search limit of 35. The list table above allows 40
    // and shows it whole.
    EXPECT_EQ(run("pkg search vim"),
              "PACKAGE          VERSION    SIZE   INST  DESCRIPTION\n"
              "vim              9.1.0      8.5MB   *    Vi IMproved — advanced text edito...\n"
              "\n1 packages available (* = installed)\n");
    EXPECT_EQ(run("pkg search zzz"),
              "PACKAGE          VERSION    SIZE   INST  DESCRIPTION\n"
              "\n0 packages available (* = installed)\n");
    EXPECT_EQ(run("pkg info docker"),
              "Name:         docker\nVersion:      25.0.3\nDescription:  Container runtime engine\n"
              "Size:         65MB\nStatus:       not installed\nFiles:        1\n"
              "Dependencies: containerd\n");
    // The install time differs on each run, so only the start of its year is matched.
    EXPECT_THAT(run("pkg info vim"), HasSubstr("Status:       installed (20"));
    EXPECT_EQ(status(), 0);
}

TEST_F(PkgCmdTest, DescriptionsAreCutByBytes) {
    auto row = [](std::string name, std::string desc) {
        svc::pkgDef def;
        def.Name = std::move(name);
        def.Version = "1";
        def.Desc = std::move(desc);
        def.Size = "1MB";
        // Uses def.Name because the parameter has already been moved from. A path per package
        // keeps the two from claiming the same file.
        def.Files = {{"/etc/" + def.Name, "x"}};
        return def;
    };
    // 40 bytes is the list limit itself: p40 must print untouched, and p41, one byte longer, must
    // lose its last byte and gain the dots.
    const std::string forty(40, 'a');
    start({row("p40", forty), row("p41", forty + "b")});
    run("pkg install p40 p41");
    EXPECT_EQ(run("pkg list"),
              "PACKAGE          VERSION    FILES  DESCRIPTION\n"
              "p40              1              1  " +
                  forty +
                  "\n"
                  "p41              1              1  " +
                  forty +
                  "...\n"
                  "\n2 packages installed\n");
}

TEST_F(PkgCmdTest, ToolchainIsForRootOrTheOwnerAndLandsOnPath) {
    const std::string tgz_path = scratch / "tc.tar.gz";
    ASSERT_TRUE(tar::testing::WriteTar(
        tgz_path,
        {{"cmake/bin/cmake", tar::testing::TarMember::File, "#!/bin/sh\n", 0755},
         {"cmake/bin/ctest", tar::testing::TarMember::Symlink, "cmake", 0777},
         {"cmake/bin/cc", tar::testing::TarMember::Symlink, "/usr/bin/cc", 0777}},
        true));
    const std::string tgz = *base::ReadFile(tgz_path);
    // Answers every request with the same bytes. The handler holds tgz by reference, so tgz has to
    // be declared before the server and outlive it.
    base::http::testing::TestServer server([&](const base::http::testing::ServedRequest&) {
        base::http::testing::Reply r;
        r.body = tgz;
        return r;
    });
    svc::pkgDef tc;
    tc.Name = std::string(svc::kToolchainPackage);
    tc.Version = "3.0";
    tc.Desc = "toolchain";
    tc.Size = "150MB";
    tc.ArchiveURL = server.BaseURL() + "/tc.tar.gz";
    // Hashed from the very bytes the server sends, so the catalogue entry matches the download.
    tc.SHA256 = base::HexEncode(base::crypto::Sha256(tgz));
    start({tc});

    EXPECT_EQ(run("pkg install cmake"),
              "Installing cmake...\n"
              "pkg: permission denied: only root or the machine's owner may do this\n");
    EXPECT_EQ(status(), 1);
    // The refusal comes after the "Installing" line but before the service is called, so nothing
    // was fetched.
    EXPECT_EQ(server.Requests().size(), 0u);

    fx.shell().LoginAs("root");
    // No file count is printed here: the reply gives a negative one for this install, which
    // selects the shorter message.
    EXPECT_EQ(run("pkg install cmake"),
              "Installing cmake...\n"
              "  cmake 3.0 installed\n"
              "  install dir: " +
                  dataDir() +
                  "\n"
                  "  note: 1 link entries skipped (the data partition is FAT32)\n"
                  "  recorded in " +
                  dataDir() + "/pkg/installed.json (survives reboot)\n");
    EXPECT_EQ(status(), 0);
    EXPECT_THAT(fx.file("/root/.profile"),
                HasSubstr("export PATH=\"$PATH:" + dataDir() + "/cmake/bin\"\n"));
    // The service's own "pkg" folder sits under the same root and must not be reported.
    EXPECT_EQ(internal::installedBinDirs(dataDir()),
              std::vector<std::string>{dataDir() + "/cmake/bin"});
    EXPECT_TRUE(internal::hasBuildToolchain(internal::installedBinDirs(dataDir())));
}

TEST(PackagePathFunctionsTest, InstallRootBinDirsAndCaches) {
    EXPECT_EQ(internal::installRootFor("/zelko-data/.zelko"), "/zelko-data");
    // The only slash is at index 0, so the parent is the filesystem root and not an empty string,
    // which would mean "not on the data disk".
    EXPECT_EQ(internal::installRootFor("/zelko-data"), "/");
    // The prefix has to end at a slash, so a longer sibling name does not match.
    EXPECT_EQ(internal::installRootFor("/zelko-database/.zelko"), "");
    EXPECT_EQ(internal::installRootFor("/tmp/x/.zelko"), "");
    EXPECT_EQ(internal::installRootFor(""), "");

    EXPECT_TRUE(internal::pathContains("/bin:/opt/x/bin", "/opt/x/bin"));
    // Elements are compared whole: a folder that is merely the beginning of another does not
    // count.
    EXPECT_FALSE(internal::pathContains("/bin:/opt/x/bin2", "/opt/x/bin"));
    EXPECT_FALSE(internal::pathContains("/bin", ""));
    // The second "/a" is dropped because each folder is checked against the result built so far,
    // not just the original path.
    EXPECT_EQ(internal::appendPaths("/bin", {"/a", "/bin", "/a"}), "/bin:/a");

    ScratchDir root;
    for (const char* d : {"tool/bin", "real/bin", "pkg/bin", ".x/bin"})
        std::filesystem::create_directories(root / d);
    // A link to a package folder is no package; a link named bin inside one is followed.
    ASSERT_EQ(::symlink((root / "tool").c_str(), (root / "alias").c_str()), 0);
    std::filesystem::create_directories(root / "linked/real-bin");
    ASSERT_EQ(::symlink("real-bin", (root / "linked/bin").c_str()), 0);
    // "alias" is dropped since entries are checked with lstat, while "linked/bin" passes since bin
    // is checked with stat. "pkg" and ".x" fall out by name although both hold a bin folder.
    EXPECT_THAT(internal::installedBinDirs(root.path()),
                ElementsAre(root / "linked/bin", root / "real/bin", root / "tool/bin"));

    auto unset = [](const std::string&) { return false; };
    const std::vector<std::string> dirs = internal::installedBinDirs(root.path());
    // No bin folder holds the driver yet, so no cache is offered and no cache folder is made.
    EXPECT_TRUE(internal::buildCachesAtDisk(root.path(), dirs, unset).empty());
    std::ofstream(root / "tool/bin/cmake") << "#!/bin/sh\n";
    EXPECT_THAT(internal::buildCachesAtDisk(root.path(), dirs, unset),
                ElementsAre(std::pair{std::string("CCACHE_DIR"), root / "ccache"},
                            std::pair{std::string("CLANG_MODULE_CACHE_PATH"),
                                      root / "clang-module-cache"}));
    // The folder is created by the call itself, before its variable is handed back.
    EXPECT_TRUE(std::filesystem::is_directory(root / "ccache"));
    auto ccacheSet = [](const std::string& name) { return name == "CCACHE_DIR"; };
    EXPECT_EQ(internal::buildCachesAtDisk(root.path(), dirs, ccacheSet).size(), 1u);
    // A folder named like the driver is not the driver.
    std::filesystem::remove(root / "tool/bin/cmake");
    // The file has to be removed first, or no folder could be made under its name. The old dirs
    // list still serves, because the driver is looked up on disk at each call.
    std::filesystem::create_directories(root / "tool/bin/cmake");
    EXPECT_FALSE(internal::hasBuildToolchain(dirs));
}

}  // namespace
}  // namespace zelko::shell
