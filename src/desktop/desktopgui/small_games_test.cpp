/*
 * Tests the game and fractal windows through their callbacks, and the opening records of nine
 * small windows. Drawing goes to an off-screen Content, clicks and keys are sent by calling the
 * window's handlers, and the results are read back as pixels, text or game state. The snake tests
 * also hold the clock and catch the sounds, so no real time passes and nothing is played. Several
 * windows take their canvas size from the last draw, so whether a test draws before or after a
 * click matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "apps/games/fractal.h"
#include "apps/games/snake.h"
#include "desktop/desktopgui/hooks.h"
#include "desktop/desktopgui/small_apps.h"
#include "desktop/desktopgui/small_testing.h"

// Known seeds: each test plays a known game.
// NOLINTBEGIN(cert-msc32-c,cert-msc51-cpp)
namespace zelko::desktopgui {
namespace {

using testing::Content;
using testing::Shows;

// Pins position, size, title, animation and the presence of handlers. The size is the outer one: a
// content area is 2 narrower and 27 lower, as 320 × 360 gives 318 × 333 for Caro.
TEST(SmallWindows, Records) {
    struct Case {
        std::unique_ptr<wm::Window> win;
        int x, y, w, h;
        const char* title;
        bool animated;
        int hz;
        bool key, click;
    };
    Case cases[] = {
        {newG2048Win(), 100, 70, 300, 340, "2048", false, 0, true, false},
        {newCaroWin(), 100, 60, 320, 360, "Caro", false, 0, true, true},
        {newSnakeWin(), 95, 70, 250, 230, "snake", true, 55, true, false},
        {newShapes(), 80, 60, 400, 320, "KivDraw demo", true, 55, false, false},
        {newMandelbrot(), 80, 60, 340, 320, "fractal", false, 0, false, true},
        {newHello(), 240, 170, 380, 220, "hello", false, 0, false, false},
        {newClock(), 120, 80, 240, 260, "clock", true, 55, false, false},
        {newCounter(), 150, 110, 240, 220, "counter", false, 0, false, true},
        {newAbout(), 140, 110, 360, 200, "about", false, 0, false, false},
    };
    // By reference, since a case owns its window and cannot be copied.
    for (const Case& c : cases) {
        const wm::Window& w = *c.win;
        EXPECT_EQ(w.X, c.x) << c.title;
        EXPECT_EQ(w.Y, c.y) << c.title;
        EXPECT_EQ(w.W, c.w) << c.title;
        EXPECT_EQ(w.H, c.h) << c.title;
        EXPECT_EQ(w.Title, c.title);
        EXPECT_EQ(w.Animated, c.animated) << c.title;
        EXPECT_EQ(w.AnimHz, c.hz) << c.title;
        EXPECT_FALSE(w.Buffered) << c.title;
        EXPECT_TRUE(w.Draw) << c.title;
        // A std::function converts to true when it holds a callable, so this checks that a handler
        // is set without calling it.
        EXPECT_EQ(static_cast<bool>(w.OnKey), c.key) << c.title;
        EXPECT_EQ(static_cast<bool>(w.OnClick), c.click) << c.title;
    }
}

TEST(G2048Window, DrawsItsGame) {
    auto win = newG2048Win();
    Content c(*win);
    c.Draw(*win);
    EXPECT_EQ(c.At(0, 0), 0xFF181612u);
    EXPECT_TRUE(Shows(c, 8, 6, "2048   score 0", 0xFFFFFFFF));
}

TEST(CaroWindow, ClicksUseTheLastDrawnCanvas) {
    auto win = newCaroWin();
    Content c(*win);  // 318 × 333: cell 33, ox 10, oy 20
    c.Draw(*win);
    EXPECT_TRUE(Shows(c, 8, 4, "Caro — X to move", 0xFFE8EEF4));
    // Two pixels inside the cell at column 3, row 5, which is (111, 187). The draw before it has
    // given the window the canvas size that turns this into a cell.
    win->OnClick(10 + 33 * 3 + 2, 20 + 33 * 5 + 2);
    c.Draw(*win);
    EXPECT_TRUE(Shows(c, 8, 4, "Caro — O to move", 0xFFE8EEF4));
    const int cx = 10 + 33 * 3 + 16, cy = 20 + 33 * 5 + 16;
    // The cell's middle is (125, 201); three pixels further along the diagonal lies on the X.
    EXPECT_EQ(c.At(cx + 3, cy + 3), 0xFF181822u);    // X's stroke
    // Undoing the only move gives the turn back to X.
    win->OnKey(input::Event{input::kEvKey, 22, 1});  // U
    c.Draw(*win);
    EXPECT_TRUE(Shows(c, 8, 4, "Caro — X to move", 0xFFE8EEF4));
}

// Plays a seeded game on a clock that moves only in DrawAfter. The test and the window share the
// game, so a test can place the food or the body directly and see the effect at the next step.
class SnakeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        internal::setFXSink(
            [this](std::vector<audio::Note> n) { sounds_.push_back(std::move(n)); });
        // One cell ahead of the starting head at (10, 7), so the first step eats.
        game_->food = {11, 7};
        win_ = internal::newSnakeWin(game_, [this] { return now_; });
        content_ = std::make_unique<Content>(*win_);
    }
    // The sink holds a pointer to this fixture and must be gone before the fixture is.
    void TearDown() override { internal::setFXSink({}); }
    // Moves the clock first and then draws, so the draw sees the new time.
    void DrawAfter(std::chrono::milliseconds d) {
        now_ += d;
        content_->Draw(*win_);
    }

    // Must stay above `game_`: members are initialised in order of declaration, and the game is
    // made from this generator.
    games::Rand rng_{11};
    std::shared_ptr<games::Snake> game_ = std::make_shared<games::Snake>(games::NewSnake(rng_));
    base::MonoTime now_{};
    std::unique_ptr<wm::Window> win_;
    std::unique_ptr<Content> content_;
    std::vector<std::vector<audio::Note>> sounds_;
};

// Written out again because the window's own lists are private to their source file, which also
// means a changed note has to be changed here.
const std::vector<audio::Note> kEat = {{1319, 30}, {1760, 45}};
const std::vector<audio::Note> kDeath = {{988, 40}, {880, 40}, {784, 40}, {659, 45},
                                         {523, 45}, {392, 50}, {294, 55}, {220, 90}};

TEST_F(SnakeWindowTest, StepsEvery144msWhileDrawn) {
    DrawAfter(std::chrono::milliseconds(0));
    DrawAfter(std::chrono::milliseconds(143));
    EXPECT_EQ(game_->Body().front(), (games::Snake::Point{10, 7}));
    EXPECT_EQ(content_->At(0, 100), 0xFF101612u);  // drawn all the same
    DrawAfter(std::chrono::milliseconds(1));
    EXPECT_EQ(game_->Body().front(), (games::Snake::Point{11, 7}));
    // A draw that does not step must leave the time of the last step alone; otherwise the 44 ms
    // that follow would not be enough.
    DrawAfter(std::chrono::milliseconds(100));
    EXPECT_EQ(game_->Body().front(), (games::Snake::Point{11, 7}));
    DrawAfter(std::chrono::milliseconds(44));  // 144 since the last step
    EXPECT_EQ(game_->Body().front(), (games::Snake::Point{12, 7}));
    // The key only turns the snake; the head moves from (12, 7) to (12, 6) at the next step.
    win_->OnKey(input::Event{input::kEvKey, 103, 1});  // Up
    DrawAfter(std::chrono::milliseconds(144));
    EXPECT_EQ(game_->Body().front(), (games::Snake::Point{12, 6}));
}

TEST_F(SnakeWindowTest, SoundsOnEatingAndDeathAndANewGameStartsTheBestAgain) {
    DrawAfter(std::chrono::milliseconds(144));  // eats: score 1
    EXPECT_EQ(sounds_, (std::vector<std::vector<audio::Note>>{kEat}));
    // The head is the first cell. At column 19 and still heading right, the next step leaves the
    // grid.
    game_->body = {{19, 7}, {18, 7}, {17, 7}};
    game_->food = {0, 0};
    DrawAfter(std::chrono::milliseconds(144));  // off the grid
    DrawAfter(std::chrono::milliseconds(144));  // still dead: no second sound
    EXPECT_EQ(sounds_, (std::vector<std::vector<audio::Note>>{kEat, kDeath}));

    win_->OnKey(input::Event{input::kEvKey, 19, 1});  // R: a new game
    // Keeps the restarted game from eating on its first step, the one that must set the best score
    // back.
    game_->food = {0, 0};
    DrawAfter(std::chrono::milliseconds(144));  // alive again: the best returns to 0
    // The new snake starts at (10, 7) and has taken one step, so this is again the cell ahead.
    // Score 1 sounds only because the best is 0; against the old best of 1 it would be silent.
    game_->food = {12, 7};
    DrawAfter(std::chrono::milliseconds(144));  // eats at score 1
    EXPECT_EQ(game_->Score(), 1);
    EXPECT_EQ(sounds_, (std::vector<std::vector<audio::Note>>{kEat, kDeath, kEat}));
}

// Pixel (x, y) of the view's render as the canvas shows it.
framebuffer::Color viewPixel(const games::fractal::View& v, int w, int h, int x, int y) {
    // Renders the whole view afresh for one pixel, so the expected value owes nothing to the image
    // the window keeps.
    const image::RGBA img = v.Render(w, h);
    const uint8_t* p = img.pix.data() + img.Offset(x, y);
    return framebuffer::RGB(p[0], p[1], p[2]);
}

TEST(FractalWindow, RendersTheViewAndZoomsByClicks) {
    auto win = newMandelbrot();
    Content c(*win);  // 338 × 293
    // A click before the first draw only halves the scale.
    win->OnClick(0, 0);
    c.Draw(*win);
    // Same centre as the starting view, with the scale halved from 1.5 to 0.75.
    const games::fractal::View halved{-0.5, 0, 0.75, 160};
    for (auto [x, y] : {std::pair{0, 0}, {100, 50}, {337, 200}, {169, 146}})
        EXPECT_EQ(c.At(x, y), viewPixel(halved, 338, 293, x, y)) << x << "," << y;
    EXPECT_EQ(c.At(169, 146), 0xFF000000u);  // −0.5 is in the set
    EXPECT_TRUE(Shows(c, 6, 293 - 12, "click to zoom in", 0xFFFFFFFF));

    // Now the top-left pixel becomes the centre: −0.5 − 0.75, 0 − 0.75 · 293 / 338.
    win->OnClick(0, 0);
    c.Draw(*win);
    // The product is worked out from the left in floating point, about −0.650; 293 / 338 taken
    // first would be an integer 0.
    const games::fractal::View zoomed{-1.25, -0.75 * 293 / 338, 0.375, 160};
    for (auto [x, y] : {std::pair{0, 0}, {100, 50}, {337, 200}, {169, 146}})
        EXPECT_EQ(c.At(x, y), viewPixel(zoomed, 338, 293, x, y)) << x << "," << y;

    // Another size renders again at that size.
    ui::testing::Screen small(60, 40);
    // No click comes between, so only the changed size can cause a new render. The kept 338 × 293
    // image would put a pixel of the larger picture at (59, 10).
    win->Draw(small.canvas);
    EXPECT_EQ(testing::PixelAt(*small.fb, 59, 10), viewPixel(zoomed, 60, 40, 59, 10));
}

}  // namespace
}  // namespace zelko::desktopgui
// NOLINTEND(cert-msc32-c,cert-msc51-cpp)
