/*
 * Checks the directory lookup and the size sum against real files in a temporary directory. The
 * fixture enters a new directory with the variable unset, so relative paths in the tests land
 * there. Working directory and environment belong to the whole process, so these tests must not
 * run concurrently within one process.
 */
#include "data/assets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zelko::data {
namespace {

namespace fs = std::filesystem;

// A scratch working directory and ZELKO_DATA_DIR, both put back afterwards.
class DataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        // mkdtemp writes the generated name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/zelko-data-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::current_path(dir_);
        // Held as an optional so that TearDown can tell a variable that was unset from one that
        // was set but empty.
        if (const char* v = std::getenv("ZELKO_DATA_DIR")) saved_ = v;
        ::unsetenv("ZELKO_DATA_DIR");
    }
    void TearDown() override {
        // Leaves the scratch directory before deleting it, so the process is never left in a
        // removed working directory.
        fs::current_path(old_);
        fs::remove_all(dir_);
        if (saved_)
            ::setenv("ZELKO_DATA_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("ZELKO_DATA_DIR");
    }
    static void makeFile(const fs::path& p, size_t bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << std::string(bytes, 'x');
    }

    fs::path old_;
    fs::path dir_;
    std::optional<std::string> saved_;
};

TEST_F(DataTest, DirectoryFromTheEnvironment) {
    EXPECT_EQ(DataDir(), "data/assets");
    ::setenv("ZELKO_DATA_DIR", "", 1);
    EXPECT_EQ(DataDir(), "data/assets") << "empty counts as unset";
    ::setenv("ZELKO_DATA_DIR", "/srv/assets/", 1);
    EXPECT_EQ(DataDir(), "/srv/assets/");
}

TEST_F(DataTest, NothingInstalledIsZero) {
    EXPECT_EQ(DataSize(), 0);
    // One file has a listed name but sits a level too deep; the other sits at the right level
    // under an unlisted name.
    fs::create_directories("data/assets/sub");
    makeFile("data/assets/sub/fonts.bin", 10);
    makeFile("data/assets/other.bin", 10);
    EXPECT_EQ(DataSize(), 0) << "only the asset names, only at the top";
}

TEST_F(DataTest, SumsTheAssetFilesThatExist) {
    makeFile("data/assets/fonts.bin", 3000000);
    EXPECT_EQ(DataSize(), 3000000);
    makeFile("data/assets/tzdata.bin", 5);
    makeFile("elsewhere/icons.bin", 7);
    // The target is absolute because a relative one would be resolved from data/assets, where the
    // link lies.
    fs::create_symlink(dir_ / "elsewhere/icons.bin", "data/assets/icons.bin");
    fs::create_symlink(dir_ / "missing", "data/assets/keymap.bin");  // dangling: nothing
    EXPECT_EQ(DataSize(), 3000000 + 5 + 7) << "links are followed";
}

TEST_F(DataTest, ATrailingSlashGivesTheSamePaths) {
    makeFile("assets/unicode.bin", 11);
    makeFile("assets/firmware.bin", 4);
    // Each spelling, three relative and one absolute, must reach the same two files: 11 + 4 = 15.
    for (const std::string& d :
         std::vector<std::string>{"assets", "assets/", "./assets//", (dir_ / "assets/").string()}) {
        ::setenv("ZELKO_DATA_DIR", d.c_str(), 1);
        EXPECT_EQ(DataSize(), 15) << d;
    }
}

}  // namespace
}  // namespace zelko::data
