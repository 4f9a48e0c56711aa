/*
 * Tests ReadTable and the GUID text against small disks built in memory. A test fills slots, calls
 * build to write both headers over the current array, then often damages some bytes and reads the
 * disk back. What the damage shows depends on sealing: a header changed without seal fails its
 * checksum, while one sealed again passes and lets a later check be reached. Slots must therefore
 * be filled before build, because each header stores the array's checksum.
 */
#include "storage/diskpart/gpt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/testing.h"
#include "storage/diskpart/internal/gpt_format.h"
#include "storage/diskpart/layout.h"

namespace zelko::diskpart {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using internal::Put32;
using internal::Put64;
using ::testing::ElementsAre;

// A small disk in memory with a hand-built table: 4 slots of 128 bytes at LBA 2, backup
// header at the last sector.
struct Disk {
    // 64 sectors of 512 bytes make 32 KiB, so the last sector, where the backup header goes, is
    // LBA 63.
    static constexpr uint64_t kSectors = 64;
    std::string bytes = std::string(kSectors * kSectorSize, '\0');

    char* at(uint64_t lba) { return bytes.data() + lba * kSectorSize; }
    // Slots count from 1 like Partition::Index: slot 3 starts at byte 1024 + 2 * 128 = 1280.
    char* slot(int i) { return at(2) + (i - 1) * 128; }

    void setSlot(int i, uint8_t typeByte, uint64_t first, uint64_t last, std::u16string name) {
        std::memset(slot(i), typeByte, 16);
        std::memset(slot(i) + 16, 0x11 * i, 16);
        Put64(slot(i) + 32, first);
        Put64(slot(i) + 40, last);
        // At most 36 units fit the field; more would run into the next slot. A shorter name does
        // not clear what an earlier call left behind.
        for (size_t k = 0; k < name.size() && k < 36; ++k) {
            slot(i)[56 + 2 * k] = static_cast<char>(name[k] & 0xFF);
            slot(i)[57 + 2 * k] = static_cast<char>(name[k] >> 8);
        }
    }
    // Writes a header at `lba` over the current array; fields may be overridden after.
    void header(uint64_t lba, uint64_t alt, uint32_t entries = 4, uint32_t size = 128) {
        char* h = at(lba);
        std::memset(h, 0, kSectorSize);
        std::memcpy(h, "EFI PART", 8);
        Put32(h + 12, 92);
        Put64(h + 24, lba);
        Put64(h + 32, alt);
        Put64(h + 40, 34);
        Put64(h + 48, kSectors - 34);
        // Disk GUID bytes 0 to 15 in order, so that the expected text shows which groups are
        // byte-swapped.
        for (int i = 0; i < 16; ++i) h[56 + i] = static_cast<char>(i);
        Put64(h + 72, 2);
        Put32(h + 80, entries);
        Put32(h + 84, size);
        // Always covers the four real slots, whatever entries and size say.
        Put32(h + 88, internal::Crc32(std::string_view(at(2), 4 * 128)));
        seal(lba);
    }
    void seal(uint64_t lba) {
        char* h = at(lba);
        // The field must be zero while the checksum is taken, since parseHeader clears it before
        // comparing.
        Put32(h + 16, 0);
        // The length comes from the header's own size field, so that field must be set and within
        // the disk before sealing.
        Put32(h + 16, internal::Crc32(std::string_view(h, internal::Get32(h + 12))));
    }
    void build() {
        header(1, kSectors - 1);
        header(kSectors - 1, 1);
    }
    base::Result<Table> read() {
        fscheck::BytesReader r(bytes);
        return ReadTable(r);
    }
};

TEST(ReadTableTest, ListsUsedSlotsAndPassesChecks) {
    Disk d;
    d.setSlot(1, 0xAA, 34, 40, u"  boot  ");
    // Slot 2 stays empty to show that Index keeps the slot position: the second partition listed
    // has Index 3.
    d.setSlot(3, 0xBB, 41, 30, u"VuzorUrav");
    d.build();
    ASSERT_OK_AND_ASSIGN(Table t, d.read());
    EXPECT_TRUE(t.Healthy());
    EXPECT_EQ(t.NumEntries, 4u);
    EXPECT_EQ(t.MyLBA, 1u);
    EXPECT_EQ(t.AltLBA, 63u);
    EXPECT_EQ(t.DiskGUIDString(), "03020100-0504-0706-0809-0A0B0C0D0E0F");
    ASSERT_EQ(t.Parts.size(), 2u);
    EXPECT_EQ(t.Parts[0].Index, 1);
    EXPECT_EQ(t.Parts[0].Name, "boot");
    EXPECT_EQ(t.Parts[0].Sectors(), 7u);
    EXPECT_EQ(t.Parts[1].Index, 3);
    EXPECT_EQ(t.Parts[1].Name, "VuzorUrav");
    EXPECT_EQ(t.Parts[1].Sectors(), 0u);  // last below first
}

TEST(ReadTableTest, DecodesNames) {
    struct Case {
        std::u16string name;
        std::string want;
    } cases[] = {
        {u"VuzorUrav", "VuzorUrav"},
        {std::u16string(36, u'x'), std::string(36, 'x')},
        {u"data \u00e9\u4e2d", "data \xc3\xa9\xe4\xb8\xad"},
        {u"a\xD83D\xDE00", "a\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate pair: two U+FFFD
        {u"   ", ""},
    };
    // The 36-unit name fills its field with no terminating zero, so decoding has to stop at the
    // field's end.
    for (const Case& c : cases) {
        Disk d;
        d.setSlot(1, 0xAA, 34, 40, c.name);
        d.build();
        ASSERT_OK_AND_ASSIGN(Table t, d.read());
        ASSERT_EQ(t.Parts.size(), 1u);
        EXPECT_EQ(t.Parts[0].Name, c.want);
    }
}

TEST(ReadTableTest, DamageOnlyClearsFlags) {
    Disk d;
    d.setSlot(1, 0xAA, 34, 40, u"a");
    d.build();
    // Byte 60 is the third unit of the name, beyond the zero that ends "a". Only the array
    // checksum notices, since the header checksum covers the stored array checksum and not the
    // array itself.
    d.slot(1)[60] ^= 1;  // array bytes altered after both headers were sealed
    ASSERT_OK_AND_ASSIGN(Table t, d.read());
    EXPECT_TRUE(t.HeaderCRCOK);
    EXPECT_FALSE(t.EntriesCRCOK);
    EXPECT_FALSE(t.Healthy());
    EXPECT_EQ(t.Parts.size(), 1u);

    Disk bad;
    bad.build();
    // Byte 40 belongs to the first usable LBA, which no size check looks at, so only the header
    // checksum fails.
    bad.at(1)[40] ^= 1;  // header field changed without resealing
    ASSERT_OK_AND_ASSIGN(t, bad.read());
    EXPECT_FALSE(t.HeaderCRCOK);
    EXPECT_TRUE(t.EntriesCRCOK);
}

TEST(ReadTableTest, BackupChecks) {
    Disk differs;
    differs.build();
    // The backup gets a different array checksum and is sealed again: valid in itself, but not in
    // agreement with the primary.
    Put32(differs.at(63) + 88, 12345);
    differs.seal(63);
    ASSERT_OK_AND_ASSIGN(Table t, differs.read());
    EXPECT_TRUE(t.BackupOK);
    EXPECT_FALSE(t.BackupAgrees);

    Disk zeros;
    zeros.build();
    // Without a signature the backup is refused by parseHeader, which leaves both flags false.
    std::memset(zeros.at(63), 0, kSectorSize);
    ASSERT_OK_AND_ASSIGN(t, zeros.read());
    EXPECT_FALSE(t.BackupOK);
    EXPECT_FALSE(t.BackupAgrees);

    // Other-LBA past the device, and past the largest byte offset: no backup, no error.
    for (uint64_t alt : {uint64_t{1000}, ~uint64_t{0}, uint64_t{0}}) {
        Disk far;
        far.build();
        Put64(far.at(1) + 32, alt);
        // Sealing again keeps the primary valid, so a false BackupOK can only come from the other
        // LBA. 1000 lies past the 64 sectors, the largest value fails ByteOffset, and 0 is refused
        // before any read.
        far.seal(1);
        ASSERT_OK_AND_ASSIGN(t, far.read());
        EXPECT_TRUE(t.HeaderCRCOK);
        EXPECT_FALSE(t.BackupOK) << alt;
    }
}

TEST(ReadTableTest, RefusesWhatIsNotATable) {
    Disk mbrOnly;
    mbrOnly.at(0)[510] = 0x55;
    EXPECT_THAT(mbrOnly.read(), HasErrorText("diskpart: no GPT found"));
    EXPECT_THAT(mbrOnly.read(), HasError(base::ErrorCode::NotFound));

    // LBA 1 needs bytes 512 to 1023, so 600 bytes are too few and the header read fails.
    const std::string short600(600, '\0');
    fscheck::BytesReader tiny(short600);
    EXPECT_THAT(ReadTable(tiny), HasErrorText("diskpart: no GPT found"));

    // Only the backup survives: it is compared, never used in place of the primary.
    Disk backupOnly;
    backupOnly.build();
    std::memset(backupOnly.at(1), 0, kSectorSize);
    EXPECT_THAT(backupOnly.read(), HasErrorText("diskpart: no GPT found"));
}

TEST(ReadTableTest, ChecksSizesBeforeUse) {
    struct Case {
        uint32_t headerSize, entries, entrySize;
        const char* want;  // nullptr: accepted as far as the array read
    } cases[] = {
        {91, 4, 128, "diskpart: implausible GPT header size 91"},
        {513, 4, 128, "diskpart: implausible GPT header size 513"},
        {92, 0, 128, "diskpart: implausible partition array (0 entries of 128 bytes)"},
        {92, 1025, 128, "diskpart: implausible partition array (1025 entries of 128 bytes)"},
        {92, 4, 127, "diskpart: implausible partition array (4 entries of 127 bytes)"},
        {92, 4, 4097, "diskpart: implausible partition array (4 entries of 4097 bytes)"},
        {512, 4, 128, nullptr},
    };
    for (const Case& c : cases) {
        Disk d;
        d.build();
        // The header is not sealed again: sizes are checked before the checksum, which would only
        // clear a flag. Sizes 91 and 513 lie just outside the accepted 92 to 512.
        Put32(d.at(1) + 12, c.headerSize);
        Put32(d.at(1) + 80, c.entries);
        Put32(d.at(1) + 84, c.entrySize);
        if (c.want) {
            EXPECT_THAT(d.read(), HasErrorText(c.want));
        } else {
            EXPECT_TRUE(d.read().ok());
        }
    }

    // 1024 entries of 4096 bytes is the largest array: accepted, then read in full, which
    // this 32 KiB disk cannot give.
    Disk big;
    big.build();
    Put32(big.at(1) + 80, 1024);
    Put32(big.at(1) + 84, 4096);
    auto r = big.read();
    // The reader's error code survives the wrapping done by ReadTable.
    EXPECT_THAT(r, HasError(base::ErrorCode::OutOfRange));
    // Only the start is compared, because the rest of the message comes from the reader.
    EXPECT_EQ(r.error().Message().rfind("diskpart: partition array at LBA 2 unreadable: ", 0), 0u);

    Disk farArray;
    farArray.build();
    // This LBA has no valid byte offset, so ReadTable fails before asking the reader for the
    // array.
    Put64(farArray.at(1) + 72, ~uint64_t{0});
    EXPECT_THAT(farArray.read(),
                HasErrorText("diskpart: partition array at LBA 18446744073709551615 unreadable: "
                             "offset past the largest byte offset"));
}

TEST(FormatTest, GUIDAndTypeNames) {
    GUID g = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
              0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    EXPECT_EQ(FormatGUID(g), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    Partition p;
    p.TypeGUID = g;
    EXPECT_EQ(p.TypeName(), "EFI System");
    // One changed byte makes the type unknown, and TypeName falls back to the GUID text.
    p.TypeGUID[15] = 0x00;
    EXPECT_EQ(p.TypeName(), "C12A7328-F81F-11D2-BA4B-00A0C93EC900");
}

}  // namespace
}  // namespace zelko::diskpart
