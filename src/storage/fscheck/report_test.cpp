/*
 * Pins the exact text and verdict of a report and the edges of its two text helpers. The report
 * cases fill a record through its adding methods, then compare OK() and the entire String()
 * output. A change in order, indent or wording therefore fails here, even if the lists themselves
 * are right.
 */
#include "storage/fscheck/report.h"

#include <gtest/gtest.h>

namespace zelko::fscheck {
namespace {

TEST(ReportTest, EmptyReportIsOneCleanLine) {
    Report r;
    r.FS = "ext2";
    EXPECT_TRUE(r.OK());
    EXPECT_EQ(r.String(), "  ext2: clean\n");
}

TEST(ReportTest, ErrorsPrintBeforeCountAndSummary) {
    Report r;
    r.FS = "fat32";
    r.Pass("boot sector signature");
    r.Fail("cluster %d is cross-linked", 7);
    r.Skip("long file names");
    r.Fail("free count %d, want %d", 10, 12);
    r.Fact("label %s", OrNone(""));  // added last, printed first
    EXPECT_FALSE(r.OK());
    // The sections follow String()'s own order, whatever the order of the calls above; within the
    // errors, the order of adding is kept.
    EXPECT_EQ(r.String(),
              "  label (none)\n"
              "  \u2717 cluster 7 is cross-linked\n"
              "  \u2717 free count 10, want 12\n"
              "  1 check(s) passed\n"
              "  \u2013 not checked: long file names\n"
              "  fat32: 2 PROBLEM(S) \u2014 nothing was repaired\n");
}

TEST(ReportTest, PassedChecksAreCountedNotListed) {
    Report r;
    r.FS = "ext2";
    r.Pass("a");
    // A Want that holds joins the same list as Pass, so the count below is 2.
    r.Want(true, "b %d", 2);
    r.Skip("journal");
    EXPECT_TRUE(r.OK());
    EXPECT_EQ(r.Checks, (std::vector<std::string>{"a", "b 2"}));
    EXPECT_EQ(r.String(),
              "  2 check(s) passed\n"
              "  \u2013 not checked: journal\n"
              "  ext2: clean\n");
}

TEST(ReportTest, WantFalseFailsOnly) {
    Report r;
    r.FS = "ext2";
    r.Want(false, "magic %#x", 0xef53u);
    EXPECT_TRUE(r.Checks.empty());
    EXPECT_EQ(r.Errors, (std::vector<std::string>{"magic 0xef53"}));
    EXPECT_FALSE(r.OK());
    EXPECT_EQ(r.String(),
              "  \u2717 magic 0xef53\n"
              "  ext2: 1 PROBLEM(S) \u2014 nothing was repaired\n");
}

// Pairs sit on both sides of each unit change. UINT64_MAX becomes 2^64 when converted to double,
// and divided by 2^30 that is exactly 17179869184.
TEST(HumanTest, Boundaries) {
    const struct {
        uint64_t n;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KiB"},
        {1048575, "1023 KiB"},
        {1048576, "1 MiB"},
        {1073741823, "1023 MiB"},
        {1073741824, "1.0 GiB"},
        {1610612736, "1.5 GiB"},
        {UINT64_MAX, "17179869184.0 GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(Human(c.n), c.want) << c.n;
}

TEST(OrNoneTest, EmptyOnly) {
    EXPECT_EQ(OrNone(""), "(none)");
    EXPECT_EQ(OrNone("DATA"), "DATA");
}

}  // namespace
}  // namespace zelko::fscheck
