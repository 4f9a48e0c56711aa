/*
 * Runs the selfbuild command through a shell fixture against a fake EFI system partition in a
 * temporary folder. One test covers help and the refusals that come before any mount. The other
 * two write a tiny CMake tree, let the real compiler build it and compare the resulting boot
 * image, mounts and update record, first for a dry run and then for an install. Those two are
 * skipped where cmake or c++ is not installed.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/proc.h"
#include "base/testing.h"
#include "cli/shell/shell_testing.h"
#include "platform/ota/esp_testing.h"
#include "platform/ota/updates.h"

namespace zelko::commands::update {
namespace {

using shell::Shell;
using shell::ShellFixture;

using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using initramfs::Entry;
using ota::FakeESP;
using ota::gz;
using ota::TmpDir;
using ota::ungz;
using ::testing::HasSubstr;

// An octal mode as cpio stores it: 0100000 marks a regular file, 0755 gives its permissions.
constexpr uint32_t kFile = 0100755;

// `dir_` and `mounts` are references into `esp_`, so `esp_` has to stay declared before them.
// `mounts` gains one entry per mount, "ro" or "rw", which lets a test check both how often and in
// which way the partition was opened.
class SelfBuildCommand : public ::testing::Test {
  protected:
    // Logs in as root because the command turns other users away unless they own the machine.
    SelfBuildCommand() { f.shell().LoginAs("root"); }
    std::string run(const std::string& line) { return f.shell().Exec(line); }

    FakeESP esp_;
    const TmpDir& dir_ = esp_.dir;
    std::vector<std::string>& mounts = esp_.mounts;
    ShellFixture f;
};

TEST_F(SelfBuildCommand, UsageAndRefusals) {
    std::string out = run("selfbuild --help");
    EXPECT_EQ(
        out,
        "usage: selfbuild [-n] [src-dir] [disk]\n"
        "  build Zelko from src-dir (default: the current directory if it is the Zelko tree,\n"
        "  else /zelko-data/src), put it into the boot image, install it; reboot to run it.\n"
        "  -n  build the image into /zelko-data/selfbuild and stop; the ESP is not touched\n");
    // Help is no failure, although nothing gets built.
    EXPECT_EQ(f.shell().LastExit(), 0);

    // A source argument that is no tree fails, even with a tree in the data partition's src.
    dir_.write("data/src/CMakeLists.txt", "project(zelko)\nset(X 1)\n");
    // `-x` is no option the command knows, so it is taken for a source directory and refused just
    // like `/nowhere`.
    for (const char* line : {"selfbuild -x", "selfbuild /nowhere"}) {
        EXPECT_THAT(run(line), ::testing::StartsWith(
                                   "selfbuild: no Zelko source tree here or in /zelko-data/src ("));
        EXPECT_EQ(f.shell().LastExit(), 1);
    }
    // Without a toolchain on PATH the build step says so, naming a package the catalogue has.
    f.shell().setVar("PATH", dir_.path() + "/nothing");
    // This source passes the tree check, so the command gets as far as looking for its tools.
    out = run("selfbuild -n " + dir_.path() + "/data/src vda");
    EXPECT_THAT(out, HasSubstr("selfbuild: build failed: no toolchain on PATH: cmake and a C++ "
                               "compiler are needed (`pkg install cmake`)"));
    EXPECT_EQ(f.shell().LastExit(), 1);
    // The toolchain is looked up before the partition is opened, so no failure so far may have
    // mounted anything.
    EXPECT_TRUE(mounts.empty());

    // A second shell, so the guest login does not disturb the root session of the fixture.
    ShellFixture guest;
    guest.shell().LoginAs("guest");
    EXPECT_EQ(guest.shell().Exec("selfbuild -n"),
              "selfbuild: permission denied: only root or the machine's owner may do this\n");
}

// A tree named zelko whose program prints the builder and build settings it was given.
void writeTree(const TmpDir& dir) {
    // The target must be called tarmun, because the command reads that name from the top of the
    // work directory, where CMake puts an executable by default. The escaped quotes survive into
    // the definitions, so BUILDER and BUILD expand to C string literals that main.cpp can print.
    dir.write("src/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\n"
              "project(zelko CXX)\n"
              "add_executable(tarmun main.cpp)\n"
              "target_compile_definitions(tarmun PRIVATE \"BUILDER=\\\"${ZELKO_BUILDER}\\\"\" "
              "\"BUILD=\\\"${ZELKO_BUILD}\\\"\")\n");
    dir.write("src/main.cpp",
              "#include <cstdio>\nint main() { std::printf(\"%s %s\\n\", BUILDER, BUILD); }\n");
}

// Used both for the skip check and as the session's PATH, so a test that is not skipped finds the
// same tools when it builds.
constexpr const char* kToolPath = "/usr/local/bin:/usr/bin:/bin";
// Asks for c++ alone, although the command would also accept g++ or clang++; a machine with just
// those skips the build tests.
bool haveToolchain() {
    return !Shell::lookPathExt("cmake", kToolPath).empty() &&
           !Shell::lookPathExt("c++", kToolPath).empty();
}

// The real toolchain of this machine builds the tree; the dry run repacks the boot image and
// touches nothing else.
TEST_F(SelfBuildCommand, DryRunWithThisMachinesToolchain) {
    if (!haveToolchain()) GTEST_SKIP() << "no cmake or c++ here";
    const std::string path = kToolPath;
    f.shell().setVar("PATH", path);
    writeTree(dir_);
    // Two entries hold the old program and one is unrelated, so the test can tell replacing from
    // leaving alone.
    std::string oldImage = gz({{"init", kFile, 0, 0, 0, "OLD"},
                               {"bin/tarmun", kFile, 0, 0, 0, "OLD"},
                               {"etc/motd", 0100644, 0, 0, 0, "hello"}});
    dir_.write("esp/boot/initramfs.gz", oldImage);

    std::string out = run("selfbuild -n " + dir_.path() + "/src vda");
    // An assertion, since the checks below make no sense without a build; the output is printed to
    // show what went wrong.
    ASSERT_EQ(f.shell().LastExit(), 0) << out;
    EXPECT_THAT(out, HasSubstr("selfbuild: [1/3] cmake --build " + dir_.path() + "/src → " +
                               dir_.path() + "/data/selfbuild/tarmun (self-"));
    // The names are reported with a leading slash, although the archive entries are stored without
    // one.
    EXPECT_THAT(out, HasSubstr("selfbuild:       replaced /init, /bin/tarmun; image "));
    const std::string left = dir_.path() + "/data/selfbuild/initramfs.gz";
    EXPECT_THAT(out, HasSubstr("selfbuild: [3/3] skipped (-n) — image left at " + left +
                               "; the ESP is unchanged\n"));
    // Exactly one mount, and read-only: a dry run reads the boot image but must not be able to
    // write it.
    EXPECT_EQ(mounts, (std::vector<std::string>{"ro"}));
    EXPECT_EQ(base::ReadFile(dir_.path() + "/esp/boot/initramfs.gz").value_or(""), oldImage);
    EXPECT_FALSE(ota::LoadRecord().Present());

    // The new program carries the settings; the image holds it where the old one stood.
    const std::string binary = dir_.path() + "/data/selfbuild/tarmun";
    // Running the program proves that the settings reached the compiler, not merely the cmake
    // command line.
    auto ran = base::RunCapture({binary}, {}, std::chrono::seconds(10));
    ASSERT_TRUE(ran.ok()) << ran.error().Message();
    // The builder name, a space, then the version: "self-", eight digits, a dot and four digits.
    EXPECT_THAT(*ran, ::testing::MatchesRegex("selfbuild self-[0-9]{8}\\.[0-9]{4}\n"));
    ASSERT_OK_AND_ASSIGN(std::string image, base::ReadFile(left));
    auto entries = ungz(image);
    ASSERT_EQ(entries.size(), 3u);
    // The order of the entries is kept, so index 1 is still bin/tarmun. Index 0, init, must hold
    // the same bytes.
    EXPECT_EQ(entries[1].Data, base::ReadFile(binary).value_or(""));
    EXPECT_EQ(entries[0].Data, entries[1].Data);
    EXPECT_EQ(entries[2].Data, "hello");

    // The peers: gzip and cpio read the image, readelf the program.
    auto sh = [&](const std::string& cmd) {
        return base::RunCapture({"/bin/sh", "-c", cmd}, {"PATH=" + path}, std::chrono::seconds(30));
    };
    // These tools are optional: without them the block is passed over and the test still counts.
    if (!Shell::lookPathExt("cpio", path).empty()) {
        EXPECT_THAT(sh("gzip -t " + left), IsOk());
        // cpio writes its block count to stderr, which is dropped so that the names alone are
        // compared.
        EXPECT_THAT(sh("gzip -dc " + left + " | cpio -t -H newc 2>/dev/null"),
                    IsOkAndHolds(std::string("init\nbin/tarmun\netc/motd\n")));
    }
    if (!Shell::lookPathExt("readelf", path).empty()) {
        auto header = sh("readelf -h " + binary);
        ASSERT_THAT(header, IsOk());
        EXPECT_THAT(*header, HasSubstr("ELF64"));
        EXPECT_THAT(*header, HasSubstr("X86-64"));
    }
}

// Without -n the image is installed through the update engine: the running one is kept for
// rollback and the record names the source tree.
TEST_F(SelfBuildCommand, InstallsTheImageAndKeepsTheRunningOne) {
    if (!haveToolchain()) GTEST_SKIP() << "no cmake or c++ here";
    f.shell().setVar("PATH", kToolPath);
    writeTree(dir_);
    // No init entry this time: the rebuilt image must still have one entry, so repacking may not
    // add what was not there.
    std::string oldImage = gz({{"bin/tarmun", kFile, 0, 0, 0, "OLD"}});
    dir_.write("esp/boot/initramfs.gz", oldImage);
    std::string out = run("selfbuild " + dir_.path() + "/src vda");
    ASSERT_EQ(f.shell().LastExit(), 0) << out;
    EXPECT_THAT(
        out,
        HasSubstr("selfbuild: [3/3] installing (the running image is kept for `ota rollback`)\n"));
    // MatchesRegex has to match the whole output, so the `(.|\n)*` in front takes in the earlier
    // lines with their newlines.
    EXPECT_THAT(out, ::testing::MatchesRegex("(.|\n)*selfbuild: self-[0-9.]+ installed — reboot to "
                                             "run it; `ota rollback` undoes it\n"));
    EXPECT_EQ(mounts, (std::vector<std::string>{"rw"}));
    // The kept image must equal the old one byte for byte, or a rollback would not bring back the
    // same system.
    EXPECT_EQ(esp_.file("boot/initramfs-prev.gz"), oldImage);
    auto entries = ungz(esp_.file("boot/initramfs.gz"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Data, base::ReadFile(dir_.path() + "/data/selfbuild/tarmun").value_or(""));
    ota::Record rec = ota::LoadRecord();
    EXPECT_EQ(rec.Action, "selfbuild");
    // A local build has no download address, so the field holds the source directory behind a
    // "selfbuild:" prefix.
    EXPECT_EQ(rec.URL, "selfbuild:" + dir_.path() + "/src");
    EXPECT_EQ(rec.Artifacts, (std::vector<std::string>{"boot/initramfs.gz"}));
    EXPECT_TRUE(rec.Released.IsZero());
}

}  // namespace
}  // namespace zelko::commands::update
