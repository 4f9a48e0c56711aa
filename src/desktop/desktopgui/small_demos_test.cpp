/*
 * Draws the demo windows (shapes, hello, clock, counter and about) off screen and compares single
 * pixels and lines of text with values worked out beforehand. Each test makes a window, builds a
 * Content from it, draws, and then reads colours by content coordinates, whose origin is the
 * corner inside the window's frame. Input that would vary from run to run is pinned: the clock
 * gets a fixed time and the about window a release file in a temporary directory. The expected
 * numbers follow from the content sizes noted beside them, so a change of window size or layout
 * means working them out again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "apps/product/product.h"
#include "base/time.h"
#include "core/buildinfo/buildinfo.h"
#include "desktop/desktopgui/small_apps.h"
#include "desktop/desktopgui/small_testing.h"
#include "desktop/ui/ui.h"

namespace zelko::desktopgui {
namespace {

using testing::Content;
using testing::Shows;
using testing::ShowsExactly;

TEST(ShapesWindow, DrawsEachShapeWhereItBelongs) {
    auto win = newShapes();
    Content c(*win);  // 398 × 293
    c.Draw(*win);
    const struct {
        const char* what;
        int x, y;
        framebuffer::Color color;
    } points[] = {
        {"gradient top", 0, 0, 0xff0b1836},
        {"filled circle", 60, 80, 0xff4f9dff},
        {"circle outline", 60, 40, 0xffffffff},
        {"triangle", 160, 100, 0xff6bff9b},
        {"rounded rectangle", 300, 80, 0xffff6b6b},
        {"star's centre", 320, 220, 0xffffc040},
        {"star's top point", 320, 192, 0xffffc040},
        {"sprite's plus, whatever its turn", 199, 126, 0xff1a1a1a},
    };
    // The label is printed on a mismatch, and the loop goes on, so one run lists every shape that
    // is out of place.
    for (const auto& p : points) EXPECT_EQ(c.At(p.x, p.y), p.color) << p.what;
    // The star's top point is at y = 192, so four pixels higher the background must show; this
    // catches a star drawn too large or too high.
    EXPECT_NE(c.At(320, 188), 0xffffc040u);  // above the star
    EXPECT_NE(c.At(110, 40), 0xff6bff9bu);   // outside the triangle
    // The gradient's last row, then the footer's colour in its band.
    EXPECT_EQ(c.At(397, 292), 0xff1a365cu);
    // The footer's wording is left open: one pixel of its colour between x = 12 and 199, y = 279
    // and 286, is enough.
    bool footer = false;
    for (int x = 12; x < 200; x++)
        for (int y = 293 - 14; y < 293 - 6; y++) footer = footer || c.At(x, y) == 0xff7a9ac0;
    EXPECT_TRUE(footer);

    // Another canvas size makes the surface again at that size.
    ui::testing::Screen big(500, 400);
    // Draws past Content straight onto a larger canvas. The last pixel, (499, 399), has the
    // gradient's end colour only if the surface was made anew at 500 × 400; one kept at 398 × 293
    // would not reach it.
    win->Draw(big.canvas);
    EXPECT_EQ(testing::PixelAt(*big.fb, 499, 399), 0xff1a365cu);
}

TEST(HelloWindow, Texts) {
    auto win = newHello();
    Content c(*win);
    c.Draw(*win);
    EXPECT_EQ(c.At(0, 0), 0xff141d2au);
    EXPECT_TRUE(ShowsExactly(c, 24, 30, "Hello, Zelko!", 0xffe8eef4, 3));
    EXPECT_TRUE(Shows(c, 24, 92, "first app: a func that", 0xff7a8a9a));
    EXPECT_TRUE(Shows(c, 24, 112, "returns a window.", 0xff7a8a9a));
    // Only the note's colour on row 152 is checked, so its text can change without breaking the
    // test.
    bool note = false;
    for (int x = 24; x < 300; x++) note = note || c.At(x, 152) == 0xff4f9dff;
    EXPECT_TRUE(note);
}

TEST(ClockWindow, HalfPastThreeInTheAfternoon) {
    // The fixed time puts each hand in a different direction: the second hand points straight up,
    // the minute hand straight down and the hour hand between three and four.
    auto win = internal::newClock(
        [] { return base::Date(2026, 12, 28, 15, 30, 0, 0, base::Zone::UTC()); });
    Content c(*win);  // 238 × 233: centre (119, 107), radius 97
    c.Draw(*win);
    EXPECT_EQ(c.At(0, 0), 0xff10141cu);
    // Marks: twelve at (119, 10), three at (216, 107), four at (203, 155), each 3 × 3.
    for (auto [x, y] : {std::pair{119, 10}, {216, 107}, {203, 155}, {118, 9}, {204, 156}})
        EXPECT_EQ(c.At(x, y), 0xff3a4a5eu) << x << "," << y;
    // The hour hand, 48.5 long, 15° below three o'clock, halfway to four: its end (165, 119)
    // and a point of its line on the way.
    EXPECT_EQ(c.At(165, 119), 0xffffffffu);
    // 39 pixels right of the centre the line has dropped by 39 · tan 15°, about 10, which gives y
    // = 117.
    EXPECT_EQ(c.At(158, 117), 0xffffffffu);
    EXPECT_NE(c.At(166, 119), 0xffffffffu);
    EXPECT_NE(c.At(160, 107), 0xffffffffu);  // not along three o'clock
    // The minute hand straight down to y = 182, the second hand up to y = 19.
    EXPECT_EQ(c.At(119, 150), 0xffbfd6ffu);
    // The tip and the pixel just past it together fix the hand's length at 75 pixels.
    EXPECT_EQ(c.At(119, 182), 0xffbfd6ffu);
    EXPECT_NE(c.At(119, 183), 0xffbfd6ffu);
    EXPECT_EQ(c.At(119, 60), 0xffff6b6bu);
    EXPECT_EQ(c.At(119, 19), 0xffff6b6bu);
    // The hub over the hands.
    EXPECT_EQ(c.At(117, 105), 0xffffffffu);
    EXPECT_EQ(c.At(120, 108), 0xffffffffu);
    // Eight characters of 8 pixels are 64 wide, so centred text starts at (238 − 64) / 2 = 87.
    EXPECT_TRUE(ShowsExactly(c, 87, 233 - 14, "15:30:00", 0xff9fd0ff));
}

TEST(CounterWindow, ButtonsCountAndTheLabelShowsIt) {
    auto win = newCounter();
    Content c(*win);  // 238 × 193: title at y 12, count at 38, buttons at 128
    c.Draw(*win);     // lays the widgets out
    // x = 170 falls on the plus button and x = 60 on the minus, so the count runs 1, 2, 1, 2, 3.
    // The draw before this is needed, since the buttons have no place until they are laid out.
    for (auto [x, y] : {std::pair{170, 150}, {170, 150}, {60, 150}, {170, 150}, {170, 150}})
        win->OnClick(x, y);  // + + − + +
    c.Draw(*win);
    // The count label as the toolkit draws "3" in its place.
    ui::testing::Screen ref(238, 193);
    // The reference label gets the same rectangle as the window's own, so its glyphs must land on
    // the same pixels. Only text colour or not is compared, which leaves the differing backgrounds
    // out of it.
    auto label = ui::NewLabel("3", 5);
    label->SetRect(12, 38, 214, 80);
    label->Draw(ref.canvas);
    for (int y = 38; y < 118; y++)
        for (int x = 12; x < 226; x++)
            ASSERT_EQ(c.At(x, y) == ui::TextColor, testing::PixelAt(*ref.fb, x, y) == ui::TextColor)
                << x << "," << y;
    // The dim title and both buttons.
    bool dim = false;
    for (int x = 12; x < 226; x++) dim = dim || c.At(x, 17) == ui::DimColor;
    EXPECT_TRUE(dim);
    EXPECT_EQ(c.At(14, 130), ui::ButtonBgColor);
    EXPECT_EQ(c.At(224, 174), ui::ButtonBgColor);
}

// Gives each test an empty temporary directory, so the about window reads a release file the test
// controls and not the machine's own.
class AboutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/about_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The file goes first because a directory can be removed only when empty. In a test that
        // leaves no file this call just fails, and the result is ignored.
        std::remove((dir_ + "/osrelease").c_str());
        std::remove(dir_.c_str());
    }
    // Checks the lines that are the same with and without a release file. Name, tagline and build
    // texts are taken from the running build, so the check holds for whichever product is active.
    void Common(const Content& c) {
        const product::Product p = product::Active();
        EXPECT_EQ(c.At(0, 0), 0xff121820u);
        EXPECT_TRUE(Shows(c, 14, 14, std::string(p.Name), 0xffffffff, 3));
        EXPECT_TRUE(Shows(c, 14, 52, std::string(p.Tagline), 0xff4f9dff));
        EXPECT_TRUE(ShowsExactly(c, 14, 112, "kernel", 0xff8a98a8));
        EXPECT_TRUE(ShowsExactly(c, 14, 128, "build", 0xff8a98a8));
        EXPECT_TRUE(ShowsExactly(c, 80, 128, buildinfo::Version(), 0xff6a7a88));
        EXPECT_TRUE(ShowsExactly(c, 14, 144, buildinfo::Full(), 0xff6a7a88));
        EXPECT_TRUE(ShowsExactly(c, 14, 160, buildinfo::Provenance(), 0xff6a7a88));
        bool note = false;
        for (int x = 14; x < 300; x++) note = note || c.At(x, 88) == 0xff5fb87a;
        EXPECT_TRUE(note);
    }
    std::string dir_;
};

// Nothing was written to the directory, so the path does not exist: the heading drops its Linux
// part and the kernel row says unknown.
TEST_F(AboutTest, WithoutAReleaseFile) {
    auto win = internal::newAbout(dir_ + "/osrelease");
    Content c(*win);
    c.Draw(*win);
    Common(c);
    EXPECT_TRUE(ShowsExactly(c, 14, 70, "ZelkoKernel (Vashmoor)", 0xff9ab0c0));
    EXPECT_TRUE(ShowsExactly(c, 80, 112, "Linux (unknown)", 0xff6a7a88));
}

TEST_F(AboutTest, TheReleaseIsReadOnceWhenTheWindowIsMade) {
    FILE* f = std::fopen((dir_ + "/osrelease").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The blanks around the version and the newline must be gone from the drawn text.
    std::fputs("  6.1.0-test \n", f);
    // Closing flushes the text to disk; before that the window could read an empty file.
    std::fclose(f);
    auto win = internal::newAbout(dir_ + "/osrelease");
    // With the file gone before the first draw, the version can only come from what was read when
    // the window was made.
    std::remove((dir_ + "/osrelease").c_str());
    Content c(*win);
    c.Draw(*win);
    Common(c);
    EXPECT_TRUE(ShowsExactly(c, 14, 70, "Linux 6.1.0-test · ZelkoKernel (Vashmoor)", 0xff9ab0c0));
    EXPECT_TRUE(ShowsExactly(c, 80, 112, "Linux 6.1.0-test", 0xff6a7a88));
}

}  // namespace
}  // namespace zelko::desktopgui
