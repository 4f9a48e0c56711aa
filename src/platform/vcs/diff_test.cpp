#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vcs/repo.h"

namespace zelko::vcs {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

TEST(SplitLinesTest, Table) {
    struct Case {
        std::string text;
        Lines want;
    } cases[] = {
        {"", {}},
        {"\n", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n\n", {"", ""}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\n", {"a\r", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitLines(c.text), c.want) << c.text;
}

TEST(DiffLinesTest, Table) {
    struct Case {
        Lines a, b;
        std::string want;
    } cases[] = {
        {{}, {}, ""},
        {{"x"}, {"y"}, "- x\n+ y\n"},
        {{"a", "b"}, {"a", "b"}, "  a\n  b\n"},
        {{}, {"a", ""}, "+ a\n+ \n"},
        {{"a", "b", "c"}, {"a", "c"}, "  a\n- b\n  c\n"},
        {{"a", "c"}, {"a", "b", "c"}, "  a\n+ b\n  c\n"},
        // The longer common run wins over the nearer one.
        {{"x", "a", "b"}, {"a", "b", "x"}, "- x\n  a\n  b\n+ x\n"},
        {{"a", "b", "c", "d"}, {"b", "a", "d", "c"}, "- a\n  b\n- c\n+ a\n  d\n+ c\n"},
        // Equal lines at the start are unchanged however the rest reads.
        {{"y", "y"}, {"y"}, "  y\n- y\n"},
        {{"a", "a", "b"}, {"a", "b", "a", "b"}, "  a\n+ b\n  a\n  b\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diffLines(c.a, c.b), c.want)
            << ::testing::PrintToString(c.a) << " -> " << ::testing::PrintToString(c.b);
}

TEST(DiffLinesTest, LargeFilesBecomeOneChange) {
    // 5000 by 5000 lines after the common start is beyond the table's bound: a whole-file
    // change instead of 100 MB of table.
    Lines a{"same"}, b{"same"};
    for (int i = 0; i < 5000; ++i) {
        a.push_back("old " + std::to_string(i));
        b.push_back(i == 2500 ? "shared" : "new " + std::to_string(i));
    }
    a[100] = "shared";
    ASSERT_GT(uint64_t{5001} * 5001, kMaxDiffCells);
    std::string want = "  same\n";
    for (size_t i = 1; i < a.size(); ++i) want += "- " + a[i] + "\n";
    for (size_t i = 1; i < b.size(); ++i) want += "+ " + b[i] + "\n";
    EXPECT_EQ(diffLines(a, b), want);

    // A long common start keeps a small change small.
    Lines c(20000, "line"), d(20000, "line");
    c.push_back("end");
    d.push_back("END");
    std::string got = diffLines(c, d);
    EXPECT_TRUE(got.ends_with("  line\n- end\n+ END\n"));
}

}  // namespace
}  // namespace zelko::vcs
