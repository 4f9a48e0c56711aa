/*
 * Runs the item reader over a made-up by-name directory in the temporary directory, so no firmware
 * device is needed. The fixture gives each test an empty tree, Item fills it the way sysfs lays
 * items out, and ReadFrom is pointed at it. One last test goes through Read and the real sysfs
 * path instead.
 */
#include "core/fwcfg/fwcfg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/file.h"
#include "base/testing.h"

namespace zelko::fwcfg {
namespace {

namespace fs = std::filesystem;

class FwcfgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("fwcfg_test." + std::to_string(::getpid()));
        // A run that was killed may have left a tree under the same process id.
        fs::remove_all(root_);
        fs::create_directories(root_ / "by_name");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Item(const std::string& name, std::string_view content) {
        fs::create_directories(byName() + "/" + name);
        ASSERT_THAT(base::WriteFile(byName() + "/" + name + "/raw", content, 0644),
                    base::testing::IsOk());
    }
    std::string byName() const { return (root_ / "by_name").string(); }

    fs::path root_;
};

TEST_F(FwcfgTest, ReadsTrimmedItems) {
    Item("opt/zelko.tz", "Europe/Paris\n");
    Item("opt/zelko.product", "  \t git \r\n\n");
    Item("opt/zelko.splash", " \n\t ");
    Item("opt/zelko.drm", "");
    Item("opt/zelko.fbdev", "/dev/fb0 extra words");
    Item("opt/zelko.wm_log", std::string(kMaxItemSize, '1'));
    // One byte over the limit: the item must read as "", not as its first 4096 bytes.
    Item("opt/zelko.big", std::string(kMaxItemSize + 1, '1'));
    fs::create_directories(byName() + "/opt/zelko.nothing");  // directory without "raw"

    struct Case {
        std::string_view name;
        std::string_view want;
    };
    const Case cases[] = {
        {"opt/zelko.tz", "Europe/Paris"},
        {"opt/zelko.product", "git"},
        {"opt/zelko.splash", ""},
        {"opt/zelko.drm", ""},
        {"opt/zelko.fbdev", "/dev/fb0 extra words"},
        {"opt/zelko.big", ""},
        {"opt/zelko.nothing", ""},
        {"opt/zelko.missing", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFrom(byName(), c.name), c.want) << c.name;
    }
    // Exactly 4096 bytes still pass, which fixes the limit as inclusive.
    EXPECT_EQ(ReadFrom(byName(), "opt/zelko.wm_log"), std::string(kMaxItemSize, '1'));
    EXPECT_EQ(ReadFrom((root_ / "elsewhere").string(), "opt/zelko.tz"), "");
}

TEST_F(FwcfgTest, NamesCannotLeaveTheRoot) {
    // A "raw" file beside the by-name directory, reachable only through "..".
    fs::create_directories(root_ / "secret");
    ASSERT_THAT(base::WriteFile((root_ / "secret" / "raw").string(), "leak", 0644),
                base::testing::IsOk());
    Item("opt/a", "ok");
    // The first two would reach the file beside the root. The others would stay inside it and are
    // refused for a leading slash, an empty part or a "." part.
    for (std::string_view name :
         {"../secret", "opt/../../secret", "/secret", "opt//a", "./opt/a", "opt/a/"}) {
        EXPECT_EQ(ReadFrom(byName(), name), "") << name;
    }
    // Shows that the refusals come from the names, not from a tree that cannot be read.
    EXPECT_EQ(ReadFrom(byName(), "opt/a"), "ok");
}

TEST(FwcfgHostTest, AbsentDeviceReadsEmpty) {
    // Test machines have no firmware-configuration device; the item must not exist there.
    if (fs::exists(std::string(kByNameRoot) + "/opt/zelko.test-never-set"))
        GTEST_SKIP() << "host defines the item";
    EXPECT_EQ(Read("opt/zelko.test-never-set"), "");
}

}  // namespace
}  // namespace zelko::fwcfg
