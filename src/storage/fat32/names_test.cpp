/*
 * Pins the exact bytes that names turn into, mostly at the limits where the result changes: base
 * and extension length, a tail growing to two digits, a long-name entry exactly full, and 255
 * characters. The long-name tests read the 16-bit slots back by their byte offsets in the entry.
 */
#include "storage/fat32/names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing.h"
#include "storage/fat32/layout.h"

namespace zelko::fat32::internal {
namespace {

using base::testing::HasError;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;

TEST(NamesTest, WhichNamesNeedLongNames) {
    struct Case {
        std::string_view name;
        bool lfn;
    };
    // "12345678.123" fills both parts of a short name exactly, and the names marked 9 and 4 are
    // one character over. "vmlinuz" shows that lower case alone needs no long name.
    const Case cases[] = {
        {".", false},           {"..", false},          {"EFI", false},
        {"BOOTX64.EFI", false}, {"vmlinuz", false},     {"12345678.123", false},
        {"a~1.x", false},       {"initramfs.gz", true},  // base of 9
        {"index.html", true},                            // extension of 4
        {".profile", true},     {"my file", true},      {"a+b", true},
        {"x;y", true},          {"[a]", true},          {"a.b.c", true},  // dot in the base
        {"caf\xC3\xA9", true},                                            // beyond ASCII
        {"abc.", true},  // the trailing dot would be lost
    };
    for (const Case& c : cases) EXPECT_EQ(NeedsLFN(c.name), c.lfn) << c.name;
}

TEST(NamesTest, ShortNamesArePaddedAndUpperCased) {
    EXPECT_EQ(Encode83("BOOTX64.EFI"), "BOOTX64 EFI");
    EXPECT_EQ(Encode83("vmlinuz"), "VMLINUZ    ");
    EXPECT_EQ(Encode83("a.b"), "A       B  ");
    EXPECT_EQ(Encode83("."), ".          ");
    EXPECT_EQ(Encode83(".."), "..         ");
}

TEST(NamesTest, AliasesCountUpWithinOneDirectory) {
    // The set is shared by the calls that follow, so their order matters: "longname1" and
    // "longname2" are both cut to LONGNA, and the second has to take ~2.
    std::set<std::string> taken;
    EXPECT_THAT(MakeShortAlias("initramfs.gz", taken), IsOkAndHolds("INITRA~1GZ "));
    EXPECT_THAT(MakeShortAlias("longname1.txt", taken), IsOkAndHolds("LONGNA~1TXT"));
    EXPECT_THAT(MakeShortAlias("longname2.txt", taken), IsOkAndHolds("LONGNA~2TXT"));
    EXPECT_THAT(MakeShortAlias(".profile", taken), IsOkAndHolds("PROFIL~1   "));
    EXPECT_THAT(MakeShortAlias("my file.tar.gz", taken), IsOkAndHolds("MYFILE~1GZ "));
    // The accented letter is two bytes but one character, so it becomes a single underscore.
    EXPECT_THAT(MakeShortAlias("caf\xC3\xA9.text", taken), IsOkAndHolds("CAF_~1  TEX"));
    EXPECT_THAT(MakeShortAlias("a+b c.t;x", taken), IsOkAndHolds("ABC~1   TX "));
    // A tail of two digits leaves five bytes of the base.
    for (int i = 3; i <= 9; ++i) ASSERT_THAT(MakeShortAlias("longname.txt", taken), IsOk());
    EXPECT_THAT(MakeShortAlias("longnamex.txt", taken), IsOkAndHolds("LONGN~10TXT"));
    // A plain short name already in the directory is never handed out again.
    std::set<std::string> plain{"README~1TXT"};
    EXPECT_THAT(MakeShortAlias("readme file.txt", plain), IsOkAndHolds("README~2TXT"));
}

TEST(NamesTest, LongNameEntriesOfThirteenAndFourteenCharacters) {
    std::string short13 = "ABCDEF~1GZ ";
    std::string one = LFNEntries("abcdefghij.gz", short13);
    ASSERT_EQ(one.size(), 32u);
    EXPECT_EQ(static_cast<uint8_t>(one[0]), 0x41);
    EXPECT_EQ(one[11], 0x0F);
    EXPECT_EQ(static_cast<uint8_t>(one[13]), LFNChecksum(short13));
    EXPECT_EQ(Get16(one, 1), 'a');
    EXPECT_EQ(Get16(one, 30), 'z');  // the last slot holds the last character: no terminator
    // Bytes 26 and 27 lie between the slots and must stay zero.
    EXPECT_EQ(Get16(one, 26), 0);

    std::string two = LFNEntries("abcdefghijk.gz", short13);
    ASSERT_EQ(two.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(two[0]), 0x42);
    // The first entry on disk holds only the fourteenth character, then the terminator and filler;
    // the thirteen before it are in the second entry.
    EXPECT_EQ(Get16(two, 1), 'z');
    EXPECT_EQ(Get16(two, 3), 0x0000);
    for (size_t at : {5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) EXPECT_EQ(Get16(two, at), 0xFFFF);
    EXPECT_EQ(static_cast<uint8_t>(two[32]), 0x01);
    EXPECT_EQ(Get16(two, 32 + 1), 'a');
    EXPECT_EQ(Get16(two, 32 + 30), 'g');
}

TEST(NamesTest, LongNamesHoldSixteenBitCharacters) {
    // Five bytes of UTF-8 make three slots. The short name only feeds the checksum, which this
    // test does not look at.
    std::string e = LFNEntries("\xC3\xA9t\xC3\xA9", "ETE~1      ");  // "été"
    EXPECT_EQ(Get16(e, 1), 0x00E9);
    EXPECT_EQ(Get16(e, 3), 't');
    EXPECT_EQ(Get16(e, 5), 0x00E9);
    EXPECT_EQ(Get16(e, 7), 0x0000);
}

TEST(NamesTest, NamesNoDirectoryCanHoldAreRefused) {
    // The last two differ in kind: one is not UTF-8 at all, the other is valid UTF-8 for a code
    // point that does not fit one 16-bit slot.
    for (std::string_view bad : {"", ".", "..", "a\x01", "a:b", "a*", "q?", "x|y", "back\\slash",
                                 "\"q\"", "<a>", "\xFF\xFE", "\xF0\x9F\x98\x80"}) {
        EXPECT_THAT(ValidName(bad), HasError(base::ErrorCode::InvalidArgument)) << bad;
    }
    EXPECT_THAT(ValidName(std::string(255, 'a')), IsOk());
    EXPECT_THAT(ValidName(std::string(256, 'a')), HasError(base::ErrorCode::InvalidArgument));
    // Blanks, plus signs and extra dots are valid in a name; they only make a long name necessary.
    EXPECT_THAT(ValidName("my file+1.tar.gz"), IsOk());
}

}  // namespace
}  // namespace zelko::fat32::internal
