/*
 * Checks the version texts twice: word for word against a made-up settings record, and by relation
 * for the record stamped into the test program, whose values may differ from build to build.
 */
#include "core/buildinfo/buildinfo.h"

#include <gtest/gtest.h>

namespace zelko::buildinfo {
namespace {

const Settings kExample{
    .Build = "dev-20261028.2042",
    .Number = "0",
    .Channel = "quillmere",
    .Edition = "core",
    .Builder = "forge-7",
    .KernelImage = "0123456789ab·8391424",
    .DefaultProduct = "base",
    .DefaultAction = "desktop",
};

TEST(BuildinfoTest, TextsFromExplicitSettings) {
    EXPECT_EQ(Version(kExample), "1.2.0.0");
    EXPECT_EQ(Full(kExample), "1.2.0.0 (quillmere · core) · Vashmoor · dev-20261028.2042");
    EXPECT_EQ(Provenance(kExample), "built on forge-7 · kernel 0123456789ab·8391424");

    // Changes each setting that Full prints, so a field swapped or left fixed would show.
    Settings other = kExample;
    other.Number = "17";
    other.Channel = "tidewater";
    other.Edition = "pro";
    other.Build = "ci-99";
    EXPECT_EQ(Full(other), "1.2.0.17 (tidewater · pro) · Vashmoor · ci-99");
}

TEST(BuildinfoTest, MiddleDotIsTwoUtf8Bytes) {
    std::string full = Full(kExample);
    // Text held as Latin-1 would have the single byte B7 here.
    EXPECT_NE(full.find("\xC2\xB7"), std::string::npos);
}

TEST(BuildinfoTest, StampedSettingsReachTheTexts) {
    // The defaults of cmake/buildinfo.cmake, unless this build overrides them.
    EXPECT_FALSE(Build().empty());
    EXPECT_FALSE(Number().empty());
    EXPECT_FALSE(KernelImage().empty());
    EXPECT_EQ(DefaultProduct(), "base");
    EXPECT_EQ(DefaultAction(), "desktop");
    // The kernel part is written out, so a new kernel version needs a change here too.
    EXPECT_EQ(Version(), "1.2.0." + std::string(Number()));
    EXPECT_EQ(Full(), Full(Stamped()));
    EXPECT_EQ(Provenance(),
              "built on " + std::string(Builder()) + " · kernel " + std::string(KernelImage()));
}

}  // namespace
}  // namespace zelko::buildinfo
