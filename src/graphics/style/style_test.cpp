/*
 * Checks the exact bytes of each decoration, the reading of the environment and the counting of
 * visible characters. The switch is shared by the whole process, so tests that depend on it set it
 * through a ColorGuard first instead of relying on the environment they run in.
 */
#include "graphics/style/style.h"

#include <gtest/gtest.h>

#include "graphics/style/style_testing.h"

namespace zelko::style {
namespace {

TEST(StyleTest, WrapsEachColourWhenOn) {
    ColorGuard color(true);
    EXPECT_EQ(Muted("[  0.001]"), "\33[90m[  0.001]\33[0m");
    EXPECT_EQ(Ok("init"), "\33[92minit\33[0m");
    EXPECT_EQ(Accent("fshost"), "\33[94mfshost\33[0m");
    EXPECT_EQ(Bold("Boot"), "\33[1mBoot\33[0m");
    EXPECT_EQ(Danger("failed"), "\33[91mfailed\33[0m");
    EXPECT_EQ(Warn("slow"), "\33[93mslow\33[0m");
}

// The switch is on here, so the empty results come from the check for empty text alone.
TEST(StyleTest, EmptyTextIsNeverWrapped) {
    ColorGuard color(true);
    EXPECT_EQ(Muted(""), "");
    EXPECT_EQ(Ok(""), "");
    EXPECT_EQ(Accent(""), "");
    EXPECT_EQ(Bold(""), "");
    EXPECT_EQ(Danger(""), "");
    EXPECT_EQ(Warn(""), "");
}

TEST(StyleTest, OffLeavesTextUnchanged) {
    ColorGuard color(false);
    EXPECT_EQ(Muted("a"), "a");
    EXPECT_EQ(Ok("init"), "init");
    EXPECT_EQ(Accent("x y"), "x y");
    EXPECT_EQ(Bold("b"), "b");
    EXPECT_EQ(Danger("d"), "d");
    EXPECT_EQ(Warn("w"), "w");
}

// Calls the pure function with made-up values, since the real variables are read only once, before
// main. "0" still means off, and an empty first variable leaves the decision to the second.
TEST(StyleTest, SwitchFromEnvironment) {
    struct Case {
        const char* noColor;
        const char* zelkoNoColor;
        bool on;
    };
    const Case cases[] = {
        {nullptr, nullptr, true}, {"", "", true},     {"1", nullptr, false}, {"0", nullptr, false},
        {nullptr, "1", false},    {"", "yes", false}, {"x", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal::colorFromEnv(c.noColor, c.zelkoNoColor), c.on)
            << (c.noColor ? c.noColor : "(unset)") << " / "
            << (c.zelkoNoColor ? c.zelkoNoColor : "(unset)");
    }
}

TEST(StyleTest, VisibleLen) {
    struct Case {
        std::string_view text;
        size_t want;
    };
    // In the timestamp row the bare "[" has no ESC before it and counts: 9 characters, then 7 for
    // " fshost", make 16.
    const Case cases[] = {
        {"", 0},
        {"\33[92mready\33[0m", 5},
        {"h\xc3\xa9llo", 5},  // one accented letter, two bytes
        {"ab\33", 3},         // a lone ESC at the end counts
        {"a\33[1;94", 1},     // an unterminated sequence runs to the end
        {"\33x", 2},          // ESC not followed by "[" is a character
        {"\xff\xfe", 2},      // invalid bytes count one each
        {"\33[90m[  0.001]\33[0m fshost", 16},
        {"\xe2\x94\x80\xe2\x94\x80", 2},  // box drawing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleLen(c.text), c.want) << c.text;
    }
    ColorGuard color(true);
    // Real output of the colour functions: 4 for "init", 1 for the space and 1 for "x".
    EXPECT_EQ(VisibleLen(Ok("init") + " " + Danger("x")), 6u);
}

}  // namespace
}  // namespace zelko::style
