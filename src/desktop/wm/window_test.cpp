#include "desktop/wm/window.h"

#include <gtest/gtest.h>

#include "graphics/font/face.h"
#include "graphics/font/font.h"

namespace zelko::wm {
namespace {

constexpr Color kInk = 0xFFFFFFFF;

Color at(const framebuffer::FB& fb, int x, int y) {
    const uint8_t* p = fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + x * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The painted pixels' bounding box, or an empty one.
Rect inked(const framebuffer::FB& fb) {
    Rect r{fb.W(), fb.H(), 0, 0};
    for (int y = 0; y < fb.H(); y++) {
        for (int x = 0; x < fb.W(); x++) {
            if (at(fb, x, y) != 0) {
                r = Rect{std::min(r.x0, x), std::min(r.y0, y), std::max(r.x1, x + 1),
                         std::max(r.y1, y + 1)};
            }
        }
    }
    return r.x0 < r.x1 ? r : Rect{};
}

TEST(Window, FrameGeometry) {
    Window w;
    w.X = 100;
    w.Y = 50;
    w.W = 402;
    w.H = 327;
    const Rect c = w.content();
    EXPECT_EQ(c, (Rect{101, 76, 501, 376}));  // 400×300 at (X+1, Y+26)
    const struct {
        int x, y;
        bool close, min, zoom, drag;
    } cases[] = {
        {108, 75, true, false, false, false},  // (X+8, Y+25): the close button
        {123, 60, false, false, false, true},  // (X+23, Y+10): the gap, a drag
        {125, 60, false, true, false, false},  // the minimise button starts at X+25
        {158, 50, false, false, true, false},  // the zoom button ends before X+59
        {159, 50, false, false, false, true},
        {108, 76, false, false, false, false},  // below the title bar
        {99, 60, false, false, false, false},   // left of the window
    };
    for (const auto& k : cases) {
        EXPECT_EQ(w.hitCloseBtn(k.x, k.y), k.close) << k.x << "," << k.y;
        EXPECT_EQ(w.hitMinBtn(k.x, k.y), k.min) << k.x << "," << k.y;
        EXPECT_EQ(w.hitZoomBtn(k.x, k.y), k.zoom) << k.x << "," << k.y;
        EXPECT_EQ(w.hitTitleDrag(k.x, k.y), k.drag) << k.x << "," << k.y;
    }
    EXPECT_EQ(w.lightRect(2), (Rect{143, 50, 159, 76}));
    EXPECT_TRUE(w.hit(501, 376));
    EXPECT_FALSE(w.hit(502, 376));
}

TEST(Canvas, FillRectAndViewsClip) {
    auto fb = framebuffer::FB::NewOffscreen(200, 200);
    Canvas c(fb.get(), 50, 40, 100, 100);
    c.FillRect(-5, -5, 10, 10, kInk);
    EXPECT_EQ(inked(*fb), (Rect{50, 40, 55, 45}));

    fb->Clear(0);
    const Canvas v = c.View(90, 90, 20, 20);
    EXPECT_EQ(v.Size(), (std::pair{10, 10}));
    EXPECT_EQ(v.OriginX(), 140);
    EXPECT_EQ(v.OriginY(), 130);
    Canvas vv = v;
    vv.Fill(kInk);
    EXPECT_EQ(inked(*fb), (Rect{140, 130, 150, 140}));

    fb->Clear(0);
    Canvas empty = c.View(200, 0, 5, 5);
    EXPECT_EQ(empty.W, 0);
    empty.Fill(kInk);
    empty.Pixel(0, 0, kInk);
    EXPECT_EQ(inked(*fb), Rect{});
}

TEST(Canvas, DrawImageTakesThePartInside) {
    auto fb = framebuffer::FB::NewOffscreen(100, 100);
    Canvas c(fb.get(), 0, 0, 100, 100);
    image::RGBA img = image::RGBA::New(50, 50);
    for (int x = 0; x < 50; x++) {
        img.At(x, 0)[0] = static_cast<uint8_t>(x);  // red = the column
    }
    c.DrawImage(-10, 0, &img);
    EXPECT_EQ(at(*fb, 0, 0), 0xFF0A0000u);        // column 10 at canvas column 0
    EXPECT_EQ(at(*fb, 39, 0), 0xFF310000u);       // column 49 at 39
    EXPECT_EQ(inked(*fb), (Rect{0, 0, 40, 50}));  // written opaque: alpha 255
    EXPECT_EQ(at(*fb, 40, 0), 0u);
    c.DrawImage(0, 0, nullptr);
}

TEST(Canvas, BlitFBCutsTheSourceToTheCanvas) {
    auto fb = framebuffer::FB::NewOffscreen(100, 100);
    Canvas c(fb.get(), 10, 10, 50, 50);
    auto src = framebuffer::FB::NewOffscreen(30, 30);
    src->Clear(kInk);
    c.BlitFB(src.get(), 40, 45);
    EXPECT_EQ(inked(*fb), (Rect{50, 55, 60, 60}));
    c.BlitFB(nullptr, 0, 0);
    c.BlitFB(src.get(), 50, 0);  // no visible column
    EXPECT_EQ(inked(*fb), (Rect{50, 55, 60, 60}));
}

TEST(Canvas, TextDrawsWholeCellsOnly) {
    auto fb = framebuffer::FB::NewOffscreen(40, 20);
    Canvas c(fb.get(), 0, 0, 20, 20);
    // Scale 0 is scale 1; the third character would cross the right edge, and the fourth too.
    c.Text(0, 0, "HHHH", kInk, 0);
    const Rect r = inked(*fb);
    EXPECT_LE(r.x1, 16);
    EXPECT_GT(r.x1, 8);
    auto want = framebuffer::FB::NewOffscreen(40, 20);
    font::DrawText(*want, 0, 0, "HH", kInk, 1);
    EXPECT_TRUE(std::equal(fb->BufBytes().begin(), fb->BufBytes().end(), want->BufBytes().begin()));

    fb->Clear(0);
    c.Text(0, 6, "A\nB", kInk, 1);  // the second line's cell passes the bottom
    EXPECT_LE(inked(*fb).y1, 14);
}

TEST(Canvas, TextPropWithoutAFaceCountsCharacters) {
    auto fb = framebuffer::FB::NewOffscreen(100, 40);
    Canvas c(fb.get(), 0, 0, 100, 40);
    EXPECT_EQ(c.TextProp(5, 0, "ab\nc", kInk, nullptr), 5 + 32);
}

TEST(Canvas, TextPropDrawsTheLinesThatFit) {
    font::Face* face = font::Scalable(12);
    ASSERT_NE(face, nullptr);
    const int lh = font::Height(face);
    auto fb = framebuffer::FB::NewOffscreen(200, 100);
    Canvas c(fb.get(), 20, 10, 150, lh + lh / 2);
    // The first line fits; the second's bottom passes the canvas, so the end x is the first's.
    const int end = c.TextProp(0, 0, "Hello\nWorld, and more", kInk, face);
    EXPECT_EQ(end, font::Measure(face, "Hello"));
    const Rect r = inked(*fb);
    EXPECT_GE(r.x0, 20);
    EXPECT_LE(r.y1, 10 + lh);
    EXPECT_EQ(c.TextProp(3, -1, "x", kInk, face), 3);  // top above the canvas: nothing
}

TEST(RenderContent, DrawsOnTheWholeFB) {
    auto fb = framebuffer::FB::NewOffscreen(30, 20);
    Window w;
    std::pair<int, int> size;
    w.Draw = [&](Canvas& c) {
        size = c.Size();
        c.Fill(kInk);
    };
    RenderContent(*fb, &w);
    EXPECT_EQ(size, (std::pair{30, 20}));
    EXPECT_EQ(inked(*fb), (Rect{0, 0, 30, 20}));
    RenderContent(*fb, nullptr);
    Window none;
    RenderContent(*fb, &none);
}

}  // namespace
}  // namespace zelko::wm
