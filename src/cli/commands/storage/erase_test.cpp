/*
 * Runs secure-erase command lines through a fixture shell and compares the whole output and the
 * exit status. The cases stop at a refusal or at the warning printed when --yes is missing, so no
 * pass or Format is reached. A root shell covers the parsing and the device checks, and a second
 * shell, logged in as guest, covers the permission check.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/shell/shell_testing.h"

namespace zelko::commands::storage {
namespace {

using shell::ShellFixture;

// Each row holds a command line, its expected output and its status. The rows with two conflicting
// flags pin the precedence: --fmt beats --dod, and the later of --crypto and --format decides the
// SES number.
TEST(SecureErase, RefusalsAndWarnings) {
    ShellFixture f;
    f.shell().LoginAs("root");
    expectLines(
        f,
        {
            {"secure-erase",
             "usage: secure-erase /dev/sdX --yes [--random|--dod] | /dev/nvme0n1 --yes "
             "--crypto|--fmt\n",
             1},
            {"secerase sda --yes",
             "secure-erase: refusing sda — only an explicit /dev/... device may be erased\n", 1},
            {"secure-erase /dev/sdb --yes -x /dev/sdc", "secure-erase: unknown flag -x\n", 1},
            {"secure-erase /dev/null",
             "secure-erase: this ERASES ALL DATA on /dev/null. Re-run with --yes to proceed.\n", 1},
            {"secure-erase /dev/nvme0n1p1 --yes --crypto",
             "secure-erase: --crypto/--fmt need a whole NVMe namespace like /dev/nvme0n1, not "
             "/dev/nvme0n1p1\n",
             1},
            {"secure-erase /dev/nvme7n1 --crypto",
             "secure-erase: this issues an NVMe Format cryptographic erase (SES=2) on /dev/nvme7n1 "
             "— "
             "ALL DATA gone, unrecoverable. Re-run with --yes.\n",
             1},
            {"secure-erase --fmt /dev/nvme7n1 --dod",
             "secure-erase: this issues an NVMe Format user-data erase (SES=1) on /dev/nvme7n1 — "
             "ALL DATA gone, unrecoverable. Re-run with --yes.\n",
             1},
            {"secure-erase /dev/nvme7n1 --crypto --format",
             "secure-erase: this issues an NVMe Format user-data erase (SES=1) on /dev/nvme7n1 — "
             "ALL DATA gone, unrecoverable. Re-run with --yes.\n",
             1},
        });
    // With --yes given, the permission check is what stops this run; root gets as far as the
    // warning on the same device.
    ShellFixture guest;
    guest.shell().LoginAs("guest");
    EXPECT_EQ(guest.run("secure-erase /dev/null --yes"),
              "secure-erase: permission denied: only root or the machine's owner may do this\n");
    EXPECT_EQ(guest.shell().LastExit(), 1);
}

}  // namespace
}  // namespace zelko::commands::storage
