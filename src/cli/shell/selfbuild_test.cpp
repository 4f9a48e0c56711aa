/*
 * Checks the self-build helpers on archives and headers made in memory, then runs the `selfbuild`
 * command against a fake boot partition in a temporary directory. Boot images are packed by one
 * small helper, handed to the code under test, and unpacked by another so that entries can be
 * compared by position. The command tests share a fixture whose shell is logged in as root, and
 * they judge a run by its output text, exit status, recorded mounts and the files left behind. The
 * two tests that really compile a tree need cmake and c++ on a fixed path and skip themselves
 * otherwise.
 */
#include "cli/shell/selfbuild.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/io.h"
#include "base/proc.h"
#include "base/testing.h"
#include "cli/shell/esp_testing.h"
#include "cli/shell/otacmd.h"
#include "cli/shell/shell_testing.h"

namespace zelko::shell {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using initramfs::Entry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Octal cpio modes: the leading 0100000 marks a regular file and 0120000 a symbolic link, the low
// digits are the permissions. The swap accepts bin/tarmun as a regular file, so the type bits
// decide the "only a link" case below.
constexpr uint32_t kFile = 0100755;
constexpr uint32_t kLink = 0120777;

// A failed write marks the test as failed but does not stop it; the caller still gets whatever was
// written.
std::string gz(const std::vector<Entry>& entries) {
    base::StringWriter w;
    EXPECT_THAT(initramfs::WriteGz(w, entries), IsOk());
    return w.Take();
}
// An unreadable archive comes back as an empty list, so callers check the size or use at() before
// they look at an entry.
std::vector<Entry> ungz(std::string_view bytes) {
    initramfs::BytesReader r(bytes);
    return initramfs::ReadGz(r).value_or({});
}

TEST(SelfBuild, RecognisesTheSourceTree) {
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"cmake_minimum_required(VERSION 3.25)\nproject(zelko CXX C)\nadd_subdirectory(src)\n",
         true},
        {"# the system\n\nproject(zelko)\n\nset(X 1)\n", true},
        {"project(zelko CXX)\n", false},  // nothing after the declaration
        {"project(zelkofork CXX)\nset(X 1)\n", false},
        {"project(other)\nproject(zelko)\nset(X 1)\n", false},
        {"set(X 1)\nproject(zelko)\nset(Y 1)\n", false},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so a CMakeLists.txt from the case before cannot decide
        // the result.
        TmpDir d;
        d.write("CMakeLists.txt", c.text);
        EXPECT_EQ(isZelkoSourceTree(d.path()), c.want) << c.text;
    }
    // A directory with no CMakeLists.txt must answer false, not fail.
    TmpDir empty;
    EXPECT_FALSE(isZelkoSourceTree(empty.path()));
}

TEST(SelfBuild, PassesTheRunningSettingsOn) {
    // The values are positional. The empty third one comes out as the default channel, "co'r'e"
    // loses its quotes and becomes "core", and "host" gives way to "selfbuild" as the builder. The
    // kernel image is empty and has no default, so seven arguments come out of the eight settings.
    buildinfo::Settings running{"dev-1", "7", "", "co'r'e", "host", "", "", "menu"};
    EXPECT_THAT(selfBuildSettings("self-20261227.0650", running),
                ElementsAre("-DZELKO_BUILD=self-20261227.0650", "-DZELKO_BUILD_NUMBER=7",
                            "-DZELKO_CHANNEL=quillmere", "-DZELKO_EDITION=core",
                            "-DZELKO_BUILDER=selfbuild", "-DZELKO_DEFAULT_PRODUCT=base",
                            "-DZELKO_DEFAULT_ACTION=menu"));
    // The version holds the current time, so its shape is checked: eight digits, a dot, four
    // digits.
    EXPECT_THAT(selfBuildVersion(), ::testing::MatchesRegex("self-[0-9]{8}\\.[0-9]{4}"));
}

TEST(SelfBuild, ChecksTheOutputIsAnExecutableForThisMachine) {
    // Builds a 64-byte header, the size of a 64-bit ELF header, with just the fields the check
    // reads: the class in byte 4 and the machine in bytes 18 and 19, low byte first. Machine 183
    // is stored as 0xb7, 0x00.
    auto elf = [](char cls, uint16_t machine) {
        std::string b(64, '\0');
        // The literal is split because E is a hex digit: written in one piece, the escape would
        // take it in as part of the number.
        b.replace(0, 4,
                  "\x7f"
                  "ELF");
        b[4] = cls;
        b[18] = static_cast<char>(machine & 0xff);
        b[19] = static_cast<char>(machine >> 8);
        return b;
    };
    EXPECT_THAT(checkOSBinary(elf(2, 62)), IsOk());
    EXPECT_THAT(checkOSBinary("#!/bin/sh\necho hi there you\n"),
                HasErrorText("the build output is not an ELF executable"));
    // The right magic but nothing after it: input this short must be refused before the class and
    // machine bytes are read.
    EXPECT_THAT(checkOSBinary("\x7f"
                              "ELF"),
                HasErrorText("the build output is not an ELF executable"));
    // The machine is right here and the class is right in the next case, so each error can come
    // from one field alone.
    EXPECT_THAT(checkOSBinary(elf(1, 62)),
                HasErrorText("the build output is not a 64-bit executable"));
    EXPECT_THAT(checkOSBinary(elf(2, 183)),
                HasErrorText("the build output is for ELF machine 183, this box needs 62"));
}

TEST(SelfBuild, SwapsTheExecutableAndItsCopies) {
    struct Case {
        const char* name;
        // The sixth value of an entry is its data and the seventh its inode. In the hard-link case
        // both names have inode 5 and the data sits with the last one, as newc archives store
        // links, so bin/tarmun itself looks empty.
        std::vector<Entry> entries;
        std::vector<std::string> want;  // replaced names, or the error text as the only element
    } cases[] = {
        {"init is a copy",
         {{"init", kFile, 0, 0, 0, "OLD"}, {"bin/tarmun", kFile, 0, 0, 0, "OLD"}},
         {"/init", "/bin/tarmun"}},
        {"init is a script",
         {{"init", kFile, 0, 0, 0, "#!/bin/sh"}, {"bin/tarmun", kFile, 0, 0, 0, "OLD"}},
         {"/bin/tarmun"}},
        {"hard links share the inode",
         {{"bin/tarmun", kFile, 0, 0, 0, "", 5}, {"sbin/init", kFile, 0, 0, 0, "OLD", 5}},
         {"/bin/tarmun", "/sbin/init"}},
        {"only a link",
         {{"bin/tarmun", kLink, 0, 0, 0, "../tarmun"}},
         {"the boot image has no bin/tarmun — not a Zelko image"}},
    };
    // Not const: the swap edits the entries in place.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = swapOSBinary(c.entries, "NEW");
        // Replaced names start with "/", so this prefix tells an expected error from a list with
        // one name.
        if (c.want.size() == 1 && c.want[0].starts_with("the boot image")) {
            EXPECT_THAT(res, HasErrorText(c.want[0]));
            continue;
        }
        EXPECT_THAT(res, IsOkAndHolds(c.want));
    }

    // The nested install image is rebuilt too, and reported after the outer names.
    std::string nested = gz({{"bin/tarmun", kFile, 0, 0, 0, "OLD"}});
    // The install image is a complete gzip archive stored as the data of an ordinary file, so the
    // rebuild has to unpack and pack at two levels.
    std::string image = gz({{"bin/tarmun", kFile, 0, 0, 0, "OLD"},
                            {"install/initramfs.gz", 0100644, 0, 0, 0, nested}});
    ASSERT_OK_AND_ASSIGN(auto rebuilt, rebuildBootImage(image, "NEW"));
    EXPECT_THAT(rebuilt.Replaced, ElementsAre("/bin/tarmun", "install/initramfs.gz:/bin/tarmun"));
    auto outer = ungz(rebuilt.Image);
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].Data, "NEW");
    // Unpacks twice to reach the inner executable; at() throws if the inner archive came back
    // empty, which fails the test instead of reading past the end.
    EXPECT_EQ(ungz(outer[1].Data).at(0).Data, "NEW");
    EXPECT_THAT(rebuildBootImage("not gzip", "NEW"), ::testing::Not(IsOk()));
}

class SelfBuildCommand : public ::testing::Test {
  protected:
    // Sets the user without the password dialogue. The command refuses accounts other than root
    // and the machine's owner.
    SelfBuildCommand() { f.shell().LoginAs("root"); }
    std::string run(const std::string& line) { return f.shell().Exec(line); }

    // Members are built in this order and destroyed in reverse, so the fake partition is in place
    // before the shell starts and outlives it. The two references below point into it and must
    // stay after it.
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
    EXPECT_EQ(f.shell().LastExit(), 0);

    // A source argument that is no tree fails, even with a tree in the data partition's src.
    dir_.write("data/src/CMakeLists.txt", "project(zelko)\nset(X 1)\n");
    for (const char* line : {"selfbuild -x", "selfbuild /nowhere"}) {
        EXPECT_THAT(run(line), ::testing::StartsWith(
                                   "selfbuild: no Zelko source tree here or in /zelko-data/src ("));
        EXPECT_EQ(f.shell().LastExit(), 1);
    }
    // Without a toolchain on PATH the build step says so, naming a package the catalogue has.
    f.shell().setVar("PATH", dir_.path() + "/nothing");
    // The source is a valid tree this time, so the missing toolchain is what stops the command.
    out = run("selfbuild -n " + dir_.path() + "/data/src vda");
    EXPECT_THAT(out, HasSubstr("selfbuild: build failed: no toolchain on PATH: cmake and a C++ "
                               "compiler are needed (`pkg install cmake`)"));
    EXPECT_EQ(f.shell().LastExit(), 1);
    // The build comes before any mount, so a failed build leaves the partition alone.
    EXPECT_TRUE(mounts.empty());

    // A second shell keeps the root login of the fixture as it is. Even the dry run is refused to
    // a guest.
    ShellFixture guest;
    guest.shell().LoginAs("guest");
    EXPECT_EQ(guest.shell().Exec("selfbuild -n"),
              "selfbuild: permission denied: only root or the machine's owner may do this\n");
}

// A tree named zelko whose program prints the builder and build settings it was given.
void writeTree(const TmpDir& dir) {
    // The quotes are escaped once for C++ and once for CMake, so that each macro reaches the
    // compiler as a string literal that printf can take.
    dir.write("src/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\n"
              "project(zelko CXX)\n"
              "add_executable(tarmun main.cpp)\n"
              "target_compile_definitions(tarmun PRIVATE \"BUILDER=\\\"${ZELKO_BUILDER}\\\"\" "
              "\"BUILD=\\\"${ZELKO_BUILD}\\\"\")\n");
    dir.write("src/main.cpp",
              "#include <cstdio>\nint main() { std::printf(\"%s %s\\n\", BUILDER, BUILD); }\n");
}

// Used both for the lookup that decides on skipping and as the shell's PATH, so the command
// searches the same directories.
constexpr const char* kToolPath = "/usr/local/bin:/usr/bin:/bin";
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
    // Two equal copies that must be replaced together, and an unrelated file that must come
    // through unchanged.
    std::string oldImage = gz({{"init", kFile, 0, 0, 0, "OLD"},
                               {"bin/tarmun", kFile, 0, 0, 0, "OLD"},
                               {"etc/motd", 0100644, 0, 0, 0, "hello"}});
    dir_.write("esp/boot/initramfs.gz", oldImage);

    std::string out = run("selfbuild -n " + dir_.path() + "/src vda");
    ASSERT_EQ(f.shell().LastExit(), 0) << out;
    EXPECT_THAT(out, HasSubstr("selfbuild: [1/3] cmake --build " + dir_.path() + "/src → " +
                               dir_.path() + "/data/selfbuild/tarmun (self-"));
    EXPECT_THAT(out, HasSubstr("selfbuild:       replaced /init, /bin/tarmun; image "));
    const std::string left = dir_.path() + "/data/selfbuild/initramfs.gz";
    EXPECT_THAT(out, HasSubstr("selfbuild: [3/3] skipped (-n) — image left at " + left +
                               "; the ESP is unchanged\n"));
    // One read-only mount, enough to read the old image; a second mount or a writable one fails
    // here.
    EXPECT_EQ(mounts, (std::vector<std::string>{"ro"}));
    EXPECT_EQ(base::ReadFile(dir_.path() + "/esp/boot/initramfs.gz").value_or(""), oldImage);
    EXPECT_FALSE(loadOTAState().Present());

    // The new program carries the settings; the image holds it where the old one stood.
    const std::string binary = dir_.path() + "/data/selfbuild/tarmun";
    auto ran = base::RunCapture({binary}, {}, std::chrono::seconds(10));
    ASSERT_TRUE(ran.ok()) << ran.error().Message();
    EXPECT_THAT(*ran, ::testing::MatchesRegex("selfbuild self-[0-9]{8}\\.[0-9]{4}\n"));
    ASSERT_OK_AND_ASSIGN(std::string image, base::ReadFile(left));
    auto entries = ungz(image);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].Data, base::ReadFile(binary).value_or(""));
    EXPECT_EQ(entries[0].Data, entries[1].Data);
    EXPECT_EQ(entries[2].Data, "hello");

    // The peers: gzip and cpio read the image, readelf the program.
    auto sh = [&](const std::string& cmd) {
        return base::RunCapture({"/bin/sh", "-c", cmd}, {"PATH=" + path}, std::chrono::seconds(30));
    };
    if (!Shell::lookPathExt("cpio", path).empty()) {
        EXPECT_THAT(sh("gzip -t " + left), IsOk());
        // cpio reports its block count on stderr, which is dropped so that the names, in archive
        // order, are the whole output.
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
    std::string oldImage = gz({{"bin/tarmun", kFile, 0, 0, 0, "OLD"}});
    dir_.write("esp/boot/initramfs.gz", oldImage);
    std::string out = run("selfbuild " + dir_.path() + "/src vda");
    ASSERT_EQ(f.shell().LastExit(), 0) << out;
    EXPECT_THAT(
        out,
        HasSubstr("selfbuild: [3/3] installing (the running image is kept for `ota rollback`)\n"));
    // The pattern has to match the whole output, so its first group takes up the earlier lines,
    // newlines included.
    EXPECT_THAT(out, ::testing::MatchesRegex("(.|\n)*selfbuild: self-[0-9.]+ installed — reboot to "
                                             "run it; `ota rollback` undoes it\n"));
    EXPECT_EQ(mounts, (std::vector<std::string>{"rw"}));
    // The previous image must be kept byte for byte, since it is what a rollback boots.
    EXPECT_EQ(esp_.file("boot/initramfs-prev.gz"), oldImage);
    auto entries = ungz(esp_.file("boot/initramfs.gz"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Data, base::ReadFile(dir_.path() + "/data/selfbuild/tarmun").value_or(""));
    otaState rec = loadOTAState();
    EXPECT_EQ(rec.Action, "selfbuild");
    EXPECT_EQ(rec.URL, "selfbuild:" + dir_.path() + "/src");
    EXPECT_EQ(rec.Artifacts, (std::vector<std::string>{"boot/initramfs.gz"}));
    // A self-built image has no release date, so the record leaves that time at zero.
    EXPECT_TRUE(rec.Released.IsZero());
}

}  // namespace
}  // namespace zelko::shell
