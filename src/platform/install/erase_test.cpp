#include "platform/install/erase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/testing.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::install {
namespace {

using base::testing::HasErrorText;
using blockdev::internal::TempTree;

std::string fill(const ErasePattern& p, uint64_t offset, size_t n) {
    std::string out(n, '?');
    p.fill(offset, {reinterpret_cast<uint8_t*>(out.data()), n});
    return out;
}

TEST(ErasePatterns, BytesDependOnlyOnTheOffset) {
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
    PassResult r = ErasePass(dev, kEraseRandom,
                             [&](int64_t done, int64_t size) { seen.emplace_back(done, size); });
    ASSERT_OK(r.Status);
    EXPECT_EQ(r.Written, static_cast<int64_t>(kSize));
    // After the first block, and once more at the end.
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{1 << 20, kSize}, {kSize, kSize}}));
    EXPECT_THAT(EraseVerify(dev, r.Written, kEraseRandom), base::testing::IsOk());
    ASSERT_OK_AND_ASSIGN(std::string bytes, base::ReadFile(dev, kSize + 1));
    EXPECT_EQ(bytes, fill(kEraseRandom, 0, kSize));

    // A byte the pass did not leave, in the second block, is found at its device offset.
    blockdev::internal::Patch(dev, 1048580, "\x01");
    EXPECT_THAT(EraseVerify(dev, r.Written, kEraseRandom),
                HasErrorText("mismatch at offset 1048580 (got 0x01, want " +
                             base::Sprintf("0x%02x", static_cast<unsigned char>(
                                                         fill(kEraseRandom, 1048580, 1)[0])) +
                             ")"));
    EXPECT_THAT(EraseVerify(dev, kSize + 10, kEraseZeros),
                HasErrorText("mismatch at offset 0 (got 0x42, want 0x00)"));
    ASSERT_OK(ErasePass(dev, kEraseZeros, nullptr).Status);
    EXPECT_THAT(EraseVerify(dev, kSize + 10, kEraseZeros),
                HasErrorText("read back only 1572864 of 1572874 bytes"));
    EXPECT_THAT(ErasePass(t.Path("none"), kEraseZeros, nullptr).Status,
                HasErrorText("open " + t.Path("none") + ": no such file or directory"));
}

TEST(ErasePatterns, NVMeFormatRecord) {
    std::string cmd = NVMeFormatCommand(3, 2);
    ASSERT_EQ(cmd.size(), 72u);
    std::string want(72, '\0');
    want[0] = '\x80';
    want[4] = 3;
    want[41] = 0x04;  // SES 2 in bits 11:9 of dword 10
    want[64] = '\xC0';
    want[65] = '\xD4';
    want[66] = '\x01';  // 120000 ms
    EXPECT_EQ(cmd, want);
    EXPECT_EQ(static_cast<unsigned char>(NVMeFormatCommand(1, 1)[41]), 0x02);
}

TEST(ErasePatterns, NVMeNamespace) {
    for (std::string_view ok : {"/dev/nvme0n1", "/dev/nvme12n3"}) EXPECT_TRUE(IsNVMeNamespace(ok));
    for (std::string_view bad : {"/dev/nvme0", "/dev/nvme0n1p1", "/dev/sda", "/dev/nvmen1",
                                 "dev/nvme0n1", "/dev/nvme0n1\n", "/dev/nvme0n1/../sda"})
        EXPECT_FALSE(IsNVMeNamespace(bad)) << ::testing::PrintToString(bad);
}

std::vector<uint8_t> filled(const ErasePattern& p, uint64_t offset, size_t size) {
    std::vector<uint8_t> buffer(size, 0x5A);
    p.fill(offset, buffer);
    return buffer;
}

TEST(ErasePatterns, NamesAndFixedFills) {
    const auto patterns = ErasePatterns();
    ASSERT_EQ(patterns.size(), 3u);
    EXPECT_EQ(patterns[0].name, "zeros");
    EXPECT_EQ(patterns[1].name, "ones (0xFF)");
    EXPECT_EQ(patterns[2].name, "random");
    EXPECT_EQ(filled(patterns[0], 7, 5), std::vector<uint8_t>(5, 0x00));
    EXPECT_EQ(filled(patterns[1], 7, 5), std::vector<uint8_t>(5, 0xFF));
    EXPECT_EQ(filled(patterns[2], 0, 8),
              (std::vector<uint8_t>{0x42, 0x48, 0x4d, 0x53, 0x59, 0x5e, 0x64, 0x69}));
    EXPECT_EQ(filled(patterns[2], 1000, 4), (std::vector<uint8_t>{0x17, 0x1d, 0x22, 0x28}));
    // Only the low 32 bits of the offset count.
    EXPECT_EQ(filled(patterns[2], uint64_t{1} << 32, 8), filled(patterns[2], 0, 8));
    EXPECT_TRUE(filled(patterns[2], 3, 0).empty());
}

TEST(ErasePatterns, RandomBytesDependOnTheOffsetAlone) {
    const ErasePattern& random = ErasePatterns()[2];
    constexpr size_t kMiB = 1 << 20;
    const std::vector<uint8_t> whole = filled(random, 0, kMiB);
    std::vector<uint8_t> halves = filled(random, 0, kMiB / 2);
    const std::vector<uint8_t> second = filled(random, kMiB / 2, kMiB / 2);
    halves.insert(halves.end(), second.begin(), second.end());
    EXPECT_EQ(whole, halves);

    // An odd split, far along the device.
    const uint64_t base = (uint64_t{5} << 32) + 12345;
    std::vector<uint8_t> pieces = filled(random, base, 3);
    const std::vector<uint8_t> rest = filled(random, base + 3, 4093);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(filled(random, base, 4096), pieces);
}

}  // namespace
}  // namespace zelko::install
