#include "storage/diskpart/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "base/testing.h"
#include "storage/diskpart/gpt.h"
#include "storage/diskpart/internal/gpt_format.h"

namespace zelko::diskpart {
namespace {

using base::testing::HasErrorText;

// A sparse disk: only written sectors are stored, so terabyte disks cost nothing.
class SparseDisk final : public fscheck::ReaderAt, public fscheck::WriterAt {
  public:
    explicit SparseDisk(uint64_t sectors) : size_(sectors * kSectorSize) {}

    base::Result<void> WriteAt(std::string_view bytes, int64_t offset) override {
        if (failAt_ >= 0 && writes_ == failAt_) {
            return base::Error::New("disk: write refused", base::ErrorCode::Io);
        }
        ++writes_;
        writeSizes_[bytes.size()]++;
        for (size_t i = 0; i < bytes.size();) {
            uint64_t at = static_cast<uint64_t>(offset) + i;
            auto& s = sectors_[at / kSectorSize];
            if (s.empty()) s.assign(kSectorSize, '\0');
            size_t k = std::min<size_t>(bytes.size() - i, kSectorSize - at % kSectorSize);
            std::memcpy(s.data() + at % kSectorSize, bytes.data() + i, k);
            i += k;
        }
        return {};
    }
    base::Result<void> Sync() override { return {}; }
    base::Result<void> ReadAt(char* buf, size_t n, int64_t offset) override {
        if (static_cast<uint64_t>(offset) + n > size_) {
            return base::Error::New("disk: past the end", base::ErrorCode::OutOfRange);
        }
        for (size_t i = 0; i < n; ++i) {
            uint64_t at = static_cast<uint64_t>(offset) + i;
            auto it = sectors_.find(at / kSectorSize);
            buf[i] = it == sectors_.end() ? '\x5A' : it->second[at % kSectorSize];
        }
        return {};
    }
    const std::string* sector(uint64_t lba) const {
        auto it = sectors_.find(lba);
        return it == sectors_.end() ? nullptr : &it->second;
    }

    uint64_t size_;
    int writes_ = 0;
    int failAt_ = -1;
    std::map<size_t, int> writeSizes_;
    std::map<uint64_t, std::string> sectors_;
};

TEST(PlanFullDiskTest, SizesByDiskSize) {
    struct Case {
        uint64_t n, esp, data;
    } cases[] = {
        {130, 63, 0},
        {204867, 204800, 0},
        {204868, 204800, 0},
        {335938, 204800, 0},
        {335939, 204800, 131072},
        {1179714, 1048575, 131072},
        {1179715, 1048576, 131072},
        {2000000, 1048576, 951357},
        {uint64_t{1} << 40, 1048576, (uint64_t{1} << 40) - 1048643},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(Plan p, PlanFullDisk(c.n));
        EXPECT_EQ(p.ESPSectors, c.esp) << c.n;
        EXPECT_EQ(p.DataSectors, c.data) << c.n;
    }
    EXPECT_THAT(PlanFullDisk(129), HasErrorText("diskpart: disk too small for a GPT"));
    EXPECT_THAT(PlanFullDisk(0), HasErrorText("diskpart: disk too small for a GPT"));
}

TEST(WriteGPTInstallTest, ReadsBackHealthy) {
    struct Case {
        uint64_t n;
        Placement want;
    } cases[] = {
        {130, {34, 96, 0, 0}},
        {335939, {34, 204833, 204834, 335905}},
        {2000000, {34, 1048609, 1048610, 1999966}},
    };
    for (const Case& c : cases) {
        SparseDisk disk(c.n);
        ASSERT_OK_AND_ASSIGN(Placement at, WriteGPTInstall(disk, c.n));
        EXPECT_EQ(at.ESPFirst, c.want.ESPFirst);
        EXPECT_EQ(at.ESPLast, c.want.ESPLast);
        EXPECT_EQ(at.DataFirst, c.want.DataFirst);
        EXPECT_EQ(at.DataLast, c.want.DataLast);

        ASSERT_OK_AND_ASSIGN(Table t, ReadTable(disk));
        EXPECT_TRUE(t.Healthy()) << c.n;
        EXPECT_EQ(t.FirstUsable, 34u);
        EXPECT_EQ(t.LastUsable, c.n - 34);
        EXPECT_EQ(t.AltLBA, c.n - 1);
        EXPECT_EQ(t.NumEntries, 128u);
        ASSERT_EQ(t.Parts.size(), c.want.DataFirst ? 2u : 1u);
        EXPECT_EQ(t.Parts[0].Index, 1);
        EXPECT_EQ(t.Parts[0].Name, "Zelko EFI");
        EXPECT_EQ(t.Parts[0].TypeName(), "EFI System");
        EXPECT_EQ(t.Parts[0].LastLBA, c.want.ESPLast);
        if (c.want.DataFirst) {
            EXPECT_EQ(t.Parts[1].Index, 2);
            EXPECT_EQ(t.Parts[1].Name, "VuzorUrav");
            EXPECT_EQ(t.Parts[1].TypeName(), "Microsoft basic data");
            EXPECT_EQ(t.Parts[1].FirstLBA, c.want.DataFirst);
        }
        // Version 4 random GUIDs: byte 6 high nibble 4, byte 8 high bits 10.
        EXPECT_EQ(t.DiskGUID[6] >> 4, 4);
        EXPECT_EQ(t.DiskGUID[8] >> 6, 2);
        EXPECT_NE(t.Parts[0].PartGUID, t.DiskGUID);
        // The backup header is the mirror of the primary.
        const std::string* backup = disk.sector(c.n - 1);
        ASSERT_NE(backup, nullptr);
        EXPECT_EQ(internal::Get64(backup->data() + 24), c.n - 1);
        EXPECT_EQ(internal::Get64(backup->data() + 32), 1u);
        EXPECT_EQ(internal::Get64(backup->data() + 72), c.n - 33);
    }
}

TEST(WriteGPTInstallTest, ProtectiveMBR) {
    std::string want(kSectorSize, '\0');
    const unsigned char entry[] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF,
                                   0x01, 0x00, 0x00, 0x00, 0x81, 0x1A, 0x06, 0x00};
    std::memcpy(want.data() + 446, entry, sizeof entry);
    want[510] = 0x55;
    want[511] = static_cast<char>(0xAA);
    SparseDisk small(400002);
    ASSERT_TRUE(WriteGPTInstall(small, 400002).ok());
    EXPECT_EQ(*small.sector(0), want);

    // Above 2 TiB the size field saturates.
    uint64_t huge = (uint64_t{1} << 32) + 10;
    SparseDisk big(huge);
    ASSERT_TRUE(WriteGPTInstall(big, huge).ok());
    EXPECT_EQ(internal::Get32(big.sector(0)->data() + 458), 0xFFFFFFFFu);
    ASSERT_OK_AND_ASSIGN(Table t, ReadTable(big));
    EXPECT_TRUE(t.Healthy());
}

TEST(WriteGPTInstallTest, Errors) {
    SparseDisk small(129);
    EXPECT_THAT(WriteGPTInstall(small, 129), HasErrorText("diskpart: disk too small for a GPT"));
    EXPECT_EQ(small.writes_, 0);

    SparseDisk failing(1000);
    failing.failAt_ = 1;  // the MBR is written, the primary header is refused
    EXPECT_THAT(WriteGPTInstall(failing, 1000), HasErrorText("disk: write refused"));
    EXPECT_EQ(failing.writes_, 1);

    SparseDisk vast(16);
    uint64_t tooMany = uint64_t{1} << 60;
    EXPECT_THAT(
        WriteGPTInstall(vast, tooMany),
        HasErrorText("diskpart: 1152921504606846976 sectors exceed the largest byte offset"));
    EXPECT_THAT(
        WipeForInstall(vast, tooMany),
        HasErrorText("diskpart: 1152921504606846976 sectors exceed the largest byte offset"));
    EXPECT_EQ(vast.writes_, 0);
}

TEST(WipeForInstallTest, ZeroesHeadAndTail) {
    // 100 MiB: 32 writes of 64 KiB at each end, nothing in between.
    uint64_t n = 100 * 2048;
    SparseDisk disk(n);
    ASSERT_TRUE(WipeForInstall(disk, n).ok());
    EXPECT_EQ(disk.writes_, 64);
    EXPECT_EQ(disk.writeSizes_, (std::map<size_t, int>{{65536, 64}}));
    EXPECT_NE(disk.sector(4095), nullptr);
    EXPECT_EQ(disk.sector(4096), nullptr);
    EXPECT_EQ(disk.sector(n - 4097), nullptr);
    EXPECT_NE(disk.sector(n - 4096), nullptr);
    EXPECT_NE(disk.sector(n - 1), nullptr);

    // 1 MiB: all of it, twice; an odd size ends in a short write.
    SparseDisk mib(2048);
    ASSERT_TRUE(WipeForInstall(mib, 2048).ok());
    EXPECT_EQ(mib.writes_, 32);
    SparseDisk odd(3);
    ASSERT_TRUE(WipeForInstall(odd, 3).ok());
    EXPECT_EQ(odd.writeSizes_, (std::map<size_t, int>{{1536, 2}}));
    SparseDisk none(0);
    ASSERT_TRUE(WipeForInstall(none, 0).ok());
    EXPECT_EQ(none.writes_, 0);

    SparseDisk failing(n);
    failing.failAt_ = 3;
    EXPECT_THAT(WipeForInstall(failing, n), HasErrorText("disk: write refused"));
    EXPECT_EQ(failing.writes_, 3);
}

}  // namespace
}  // namespace zelko::diskpart
