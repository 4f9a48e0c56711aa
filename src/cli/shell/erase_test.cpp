/*
 * Tests the overwrite patterns, the pass and its read-back, the refusals of the secure-erase
 * command and the NVMe Format record, without needing a real disk. The pass and the read-back run
 * on an ordinary file in a temporary tree, which is damaged or measured wrongly on purpose to
 * provoke each error. The command is only taken as far as its refusals and warnings, and the
 * Format record is compared byte by byte but not sent.
 */
#include "cli/shell/erase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "cli/shell/shell_testing.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::shell {
namespace {

using base::testing::HasErrorText;
using blockdev::internal::TempTree;

std::string fill(const erasePattern& p, uint64_t offset, size_t n) {
    // Starts as question marks, so that a byte the pattern leaves out would show.
    std::string out(n, '?');
    p.fill(offset, out.data(), n);
    return out;
}

TEST(ErasePatterns, BytesDependOnlyOnTheOffset) {
    // Spelled out because a changed formula would otherwise go unnoticed: pass and verify share it
    // and would still agree with each other.
    EXPECT_EQ(fill(kEraseRandom, 0, 8), "\x42\x48\x4D\x53\x59\x5E\x64\x69");
    EXPECT_EQ(fill(kEraseRandom, uint64_t{1} << 32, 8), fill(kEraseRandom, 0, 8));
    // Any cut of the device gives the same bytes.
    EXPECT_EQ(fill(kEraseRandom, 1000, 24).substr(10), fill(kEraseRandom, 1010, 14));
    EXPECT_EQ(fill(kEraseZeros, 5, 3), std::string(3, '\0'));
    EXPECT_EQ(fill(kEraseOnes, 5, 3), std::string(3, '\xFF'));
    EXPECT_EQ(kEraseOnes.name, "ones (0xFF)");
}

TEST(ErasePass, WritesThenVerifiesTheMedium) {
    TempTree t;
    const std::string dev = t.Path("dev.img");
    constexpr size_t kSize = (size_t{3} << 20) / 2;  // one block of 1 MiB, one of 0.5 MiB
    ASSERT_OK(base::WriteFile(dev, std::string(kSize, 'x'), 0644));
    std::vector<std::pair<int64_t, int64_t>> seen;
    passResult r = erasePass(dev, kEraseRandom,
                             [&](int64_t done, int64_t size) { seen.emplace_back(done, size); });
    ASSERT_OK(r.status);
    EXPECT_EQ(r.written, static_cast<int64_t>(kSize));
    // After the first block, and once more at the end.
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{1 << 20, kSize}, {kSize, kSize}}));
    EXPECT_THAT(eraseVerify(dev, r.written, kEraseRandom), base::testing::IsOk());
    ASSERT_OK_AND_ASSIGN(std::string bytes, base::ReadFile(dev, kSize + 1));
    // The file was written in two blocks, yet equals one fill over its whole length.
    EXPECT_EQ(bytes, fill(kEraseRandom, 0, kSize));

    // A byte the pass did not leave, in the second block, is found at its device offset.
    blockdev::internal::Patch(dev, 1048580, "\x01");
    // 1048580 is 1 MiB + 4, index 4 of the second block, so this fails if the message gives the
    // index within the block.
    EXPECT_THAT(eraseVerify(dev, r.written, kEraseRandom),
                HasErrorText("mismatch at offset 1048580 (got 0x01, want " +
                             base::Sprintf("0x%02x", static_cast<unsigned char>(
                                                         fill(kEraseRandom, 1048580, 1)[0])) +
                             ")"));
    // The file still holds the random pattern, whose first byte is 0x42. The mismatch is reported
    // before the excessive count matters.
    EXPECT_THAT(eraseVerify(dev, kSize + 10, kEraseZeros),
                HasErrorText("mismatch at offset 0 (got 0x42, want 0x00)"));
    ASSERT_OK(erasePass(dev, kEraseZeros, nullptr).status);
    // Everything in the file matches now, so the 10 bytes asked for beyond its end are what fails.
    // The pass before also shows that progress may be null.
    EXPECT_THAT(eraseVerify(dev, kSize + 10, kEraseZeros),
                HasErrorText("read back only 1572864 of 1572874 bytes"));
    EXPECT_THAT(erasePass(t.Path("none"), kEraseZeros, nullptr).status,
                HasErrorText("open " + t.Path("none") + ": no such file or directory"));
}

TEST(SecureErase, RefusalsAndWarnings) {
    ShellFixture f;
    // Root passes the rights check, which lets the rows reach the later refusals.
    f.shell().LoginAs("root");
    // No row gets past the confirmation: those with --yes fail on the path, a flag or the
    // namespace form. In the last row --format comes after --crypto and wins.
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
    ShellFixture guest;
    guest.shell().LoginAs("guest");
    // Rights are checked before the device is opened, so --yes does not help a guest.
    EXPECT_EQ(guest.run("secure-erase /dev/null --yes"),
              "secure-erase: permission denied: only root or the machine's owner may do this\n");
    EXPECT_EQ(guest.shell().LastExit(), 1);
}

TEST(ErasePatterns, NVMeFormatRecord) {
    std::string cmd = nvmeFormatCommand(3, 2);
    ASSERT_EQ(cmd.size(), 72u);
    std::string want(72, '\0');
    want[0] = '\x80';
    want[4] = 3;
    // Dword 10 starts at byte 40 in little-endian order; 2 << 9 is 0x400, which puts 0x04 into
    // byte 41.
    want[41] = 0x04;  // SES 2 in bits 11:9 of dword 10
    // The timeout starts at byte 64: 120000 is 0x0001D4C0, stored lowest byte first.
    want[64] = '\xC0';
    want[65] = '\xD4';
    want[66] = '\x01';  // 120000 ms
    EXPECT_EQ(cmd, want);
    EXPECT_EQ(static_cast<unsigned char>(nvmeFormatCommand(1, 1)[41]), 0x02);
}

}  // namespace
}  // namespace zelko::shell
