/*
 * Runs the product command in a test shell and checks the printed text, the exit status and the
 * bytes left in the state directory. The first two tests differ in whether the shell has a state
 * directory: with one, a flavour can be stored and read back, without one only the listing works.
 * The last test calls productTarget directly with paths under a temporary directory. The command
 * tests expect /zelko-data/.zelko not to be a directory on the test machine, since it would win
 * over the fixture's path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "apps/product/product.h"
#include "base/file.h"
#include "base/fmt.h"
#include "cli/commands/admin/admin.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::admin {
namespace {

using shell::ShellFixture;

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/productcmd_test.XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string showLines(std::string_view onDisk) {
    // The name and tagline come from the active product, so the expected text holds whichever
    // flavour the test runs as.
    const product::Product running = product::Active();
    return base::Sprintf("running as: %s — %s\n", running.Name, running.Tagline) +
           "on disk:    " + std::string(onDisk) + "\n" +
           "available:  [base morv git lurrel]\n"
           "set with:   product <id>   (takes effect on reboot)\n";
}

TEST(ProductCommand, ShowsAndStoresTheFlavourForTheNextBoot) {
    TempDir state;
    ShellFixture f(state.path());
    expectLines(
        f, {{"product morv",
             "product: permission denied: only root or the machine's owner may do this\n", 1}});
    // The refusal above needs an account other than root, so the login comes after it.
    f.shell().LoginAs("root");
    const std::string file = state.path() + "/product";
    expectLines(f, {
                       {"product", showLines("zelko (base — not set on disk)"), 0},
                       {"product morv extra",
                        "product set to \"morv\" on " + state.path() + " — reboot to apply\n", 0},
                       {"product", showLines("morv"), 0},
                   });
    // The file ends in a newline that the listing does not show.
    EXPECT_EQ(base::ReadFile(file).value_or(""), "morv\n");
    expectLines(f, {
                       {"product pro",
                        "product: unknown product \"pro\" (have [base morv git lurrel])\n", 1},
                   });
    // The refused id has left the earlier choice in place.
    EXPECT_EQ(base::ReadFile(file).value_or(""), "morv\n");
    // The product's own name is stored as base; the line shows it as typed.
    expectLines(f, {{"product zelko",
                     "product set to \"zelko\" on " + state.path() + " — reboot to apply\n", 0}});
    EXPECT_EQ(base::ReadFile(file).value_or(""), "base\n");
}

TEST(ProductCommand, ALiveSessionHasNowhereToStore) {
    // Without a path the fixture's shell has no state directory, so the target is empty.
    ShellFixture f;
    f.shell().LoginAs("root");
    expectLines(f, {
                       {"product", showLines("zelko (base — not set on disk)"), 0},
                       {"product git",
                        "product: no persistent state (live session) — install to disk first "
                        "with setup\n",
                        1},
                   });
}

TEST(ProductCommand, TheInstalledStateFolderWhenItIsOne) {
    TempDir dir;
    const std::string installed = dir.path() + "/installed";
    const std::string state = dir.path() + "/state";
    // Nothing exists at the installed path yet. Next it becomes a plain file, and only then a
    // directory, which is the one case that wins.
    EXPECT_EQ(productTarget(installed, state), state);
    EXPECT_EQ(productTarget(installed, ""), "");
    ASSERT_TRUE(base::WriteFile(installed, "a file", 0644).ok());
    EXPECT_EQ(productTarget(installed, state), state);
    fs::remove(installed);
    fs::create_directory(installed);
    EXPECT_EQ(productTarget(installed, state), installed);
    fs::create_directory_symlink(installed, dir.path() + "/link");
    // The path is returned as given, through the link, and not resolved to the directory behind
    // it.
    EXPECT_EQ(productTarget(dir.path() + "/link", state), dir.path() + "/link");
}

}  // namespace
}  // namespace zelko::commands::admin
