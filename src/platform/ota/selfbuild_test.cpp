#include "platform/ota/selfbuild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "platform/ota/esp_testing.h"

namespace zelko::ota {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using initramfs::Entry;
using ::testing::ElementsAre;

constexpr uint32_t kFile = 0100755;
constexpr uint32_t kLink = 0120777;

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
        TmpDir d;
        d.write("CMakeLists.txt", c.text);
        EXPECT_EQ(IsZelkoSourceTree(d.path()), c.want) << c.text;
    }
    TmpDir empty;
    EXPECT_FALSE(IsZelkoSourceTree(empty.path()));
}

TEST(SelfBuild, PassesTheRunningSettingsOn) {
    buildinfo::Settings running{"dev-1", "7", "", "co'r'e", "host", "", "", "menu"};
    EXPECT_THAT(SelfBuildSettings("self-20261227.0650", running),
                ElementsAre("-DZELKO_BUILD=self-20261227.0650", "-DZELKO_BUILD_NUMBER=7",
                            "-DZELKO_CHANNEL=quillmere", "-DZELKO_EDITION=core",
                            "-DZELKO_BUILDER=selfbuild", "-DZELKO_DEFAULT_PRODUCT=base",
                            "-DZELKO_DEFAULT_ACTION=menu"));
    EXPECT_THAT(SelfBuildVersion(), ::testing::MatchesRegex("self-[0-9]{8}\\.[0-9]{4}"));
}

TEST(SelfBuild, ChecksTheOutputIsAnExecutableForThisMachine) {
    auto elf = [](char cls, uint16_t machine) {
        std::string b(64, '\0');
        b.replace(0, 4,
                  "\x7f"
                  "ELF");
        b[4] = cls;
        b[18] = static_cast<char>(machine & 0xff);
        b[19] = static_cast<char>(machine >> 8);
        return b;
    };
    EXPECT_THAT(CheckOSBinary(elf(2, 62)), IsOk());
    EXPECT_THAT(CheckOSBinary("#!/bin/sh\necho hi there you\n"),
                HasErrorText("the build output is not an ELF executable"));
    EXPECT_THAT(CheckOSBinary("\x7f"
                              "ELF"),
                HasErrorText("the build output is not an ELF executable"));
    EXPECT_THAT(CheckOSBinary(elf(1, 62)),
                HasErrorText("the build output is not a 64-bit executable"));
    EXPECT_THAT(CheckOSBinary(elf(2, 183)),
                HasErrorText("the build output is for ELF machine 183, this box needs 62"));
}

TEST(SelfBuild, SwapsTheExecutableAndItsCopies) {
    struct Case {
        const char* name;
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
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = SwapOSBinary(c.entries, "NEW");
        if (c.want.size() == 1 && c.want[0].starts_with("the boot image")) {
            EXPECT_THAT(res, HasErrorText(c.want[0]));
            continue;
        }
        EXPECT_THAT(res, IsOkAndHolds(c.want));
    }

    // The nested install image is rebuilt too, and reported after the outer names.
    std::string nested = gz({{"bin/tarmun", kFile, 0, 0, 0, "OLD"}});
    std::string image = gz({{"bin/tarmun", kFile, 0, 0, 0, "OLD"},
                            {"install/initramfs.gz", 0100644, 0, 0, 0, nested}});
    ASSERT_OK_AND_ASSIGN(auto rebuilt, RebuildBootImage(image, "NEW"));
    EXPECT_THAT(rebuilt.Replaced, ElementsAre("/bin/tarmun", "install/initramfs.gz:/bin/tarmun"));
    auto outer = ungz(rebuilt.Image);
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].Data, "NEW");
    EXPECT_EQ(ungz(outer[1].Data).at(0).Data, "NEW");
    EXPECT_THAT(RebuildBootImage("not gzip", "NEW"), ::testing::Not(IsOk()));
}

}  // namespace
}  // namespace zelko::ota
