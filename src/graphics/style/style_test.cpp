#include "graphics/style/style.h"

#include <gtest/gtest.h>

namespace zelko::style {
namespace {

class ColorGuard {
  public:
    explicit ColorGuard(bool on) : saved_(ColorOn()) { SetColor(on); }
    ~ColorGuard() { SetColor(saved_); }

  private:
    bool saved_;
};

TEST(StyleTest, WrapsEachColourWhenOn) {
    ColorGuard color(true);
    EXPECT_EQ(Muted("[  0.001]"), "\33[90m[  0.001]\33[0m");
    EXPECT_EQ(Ok("init"), "\33[92minit\33[0m");
    EXPECT_EQ(Accent("fshost"), "\33[94mfshost\33[0m");
}

TEST(StyleTest, EmptyTextIsNeverWrapped) {
    ColorGuard color(true);
    EXPECT_EQ(Muted(""), "");
    EXPECT_EQ(Ok(""), "");
    EXPECT_EQ(Accent(""), "");
}

TEST(StyleTest, OffLeavesTextUnchanged) {
    ColorGuard color(false);
    EXPECT_EQ(Muted("a"), "a");
    EXPECT_EQ(Ok("init"), "init");
    EXPECT_EQ(Accent("x y"), "x y");
}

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

}  // namespace
}  // namespace zelko::style
