/*
 * Checks which pixels the painter colours, using small box trees built by hand and reading single
 * pixels or colour counts back from an in-memory screen. The table-driven test builds one tree per
 * case, paints it on a fresh Screen and compares each probe exactly, so a pixel that should stay
 * clear must still hold kUntouched. Text is judged by how many pixels of its colour fall inside
 * the span's place and on the whole canvas, which leaves the glyph shapes open. The lock glyph is
 * drawn straight onto a canvas, without a tree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/screen_testing.h"
#include "base/fmt.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::nuvel::internal {
namespace {

using testing::Screen;
constexpr Color kUntouched = Screen::kUntouched;
constexpr css::Color kRed{200, 10, 20, 255}, kGreen{10, 180, 30, 255}, kBlue{20, 40, 220, 255};
// The same red as kRed but with alpha 0. toFbColor drops the alpha and returns an opaque colour,
// so a painter that skipped its alpha test would show up here as solid red.
constexpr css::Color kClear{200, 10, 20, 0};

// Coordinates are page pixels for children too: a child is not placed relative to its parent.
// Without bg the box paints no background, which the border case relies on when it expects the
// inside to stay untouched.
std::unique_ptr<layout::Box> box(int64_t x, int64_t y, int64_t w, int64_t h, css::Color bg = {}) {
    auto b = std::make_unique<layout::Box>();
    b->X = x;
    b->Y = y;
    b->W = w;
    b->H = h;
    b->Background = bg;
    return b;
}

// Makes an opaque picture of one colour, four bytes a pixel in the order R, G, B, A. The alpha of
// c is ignored.
layout::Picture picture(int w, int h, css::Color c) {
    auto img = std::make_shared<image::RGBA>(image::RGBA::New(w, h));
    for (size_t i = 0; i + 3 < img->pix.size(); i += 4) {
        img->pix[i] = c.R;
        img->pix[i + 1] = c.G;
        img->pix[i + 2] = c.B;
        img->pix[i + 3] = 255;
    }
    return img;
}

// The point is in canvas coordinates and may lie just outside the canvas, as (-1, 0) and (180,
// 129) do, to show that nothing is drawn past an edge.
struct probe {
    int x, y;
    Color want;
};

struct paintCase {
    std::string name;
    // A function rather than a finished tree, because the case list is copied into its vector and
    // a unique_ptr cannot be copied.
    std::function<std::unique_ptr<layout::Box>()> tree;
    // The origin, the scroll top and the viewport's height.
    struct {
        // A page point (X, Y) lands on the canvas at (ox + X, oy + Y - top): with oy 5 and top 40,
        // a box at Y 50 starts on row 15. viewportH only decides which boxes are skipped; it does
        // not cut a box that is partly in view.
        int64_t ox, oy, top, viewportH;
    } view;
    std::vector<probe> probes;
};

TEST(PaintBox, BoxesOnTheCanvas) {
    // Probes compare packed canvas colours, so the css colours are converted first: {200, 10, 20}
    // becomes 0xFFC80A14.
    const Color red = toFbColor(kRed), green = toFbColor(kGreen), blue = toFbColor(kBlue);
    const std::vector<paintCase> cases = {
        {"background at the origin",
         [] { return box(5, 5, 20, 10, kRed); },
         {3, 4, 0, 100},
         {{8, 9, red},
          {27, 18, red},
          {28, 9, kUntouched},
          {8, 19, kUntouched},
          {7, 9, kUntouched}}},
        {"transparent background",
         [] { return box(5, 5, 20, 10, kClear); },
         {0, 0, 0, 100},
         {{5, 5, kUntouched}, {10, 10, kUntouched}}},
        {"borders inside the border box",
         [] {
             auto b = box(10, 10, 20, 20);
             b->BorderColor = kBlue;
             // The box covers 10 to 29 both ways, so the borders take rows 10 and 11, rows 27 to
             // 29, column 10 and columns 26 to 29. The probes sit on both sides of each inner
             // edge.
             b->BorderT = 2, b->BorderB = 3, b->BorderL = 1, b->BorderR = 4;
             return b;
         },
         {0, 0, 0, 100},
         {{20, 10, blue},
          {20, 11, blue},
          {20, 12, kUntouched},
          {20, 27, blue},
          {20, 26, kUntouched},
          {10, 20, blue},
          {11, 20, kUntouched},
          {26, 20, blue},
          {25, 20, kUntouched},
          {30, 20, kUntouched}}},
        {"borders of alpha 0 are not painted",
         [] {
             auto b = box(10, 10, 20, 20);
             b->BorderColor = kClear;
             b->BorderT = b->BorderB = b->BorderL = b->BorderR = 5;
             return b;
         },
         {0, 0, 0, 100},
         {{10, 10, kUntouched}, {29, 29, kUntouched}}},
        {"an image box shows its picture unscaled",
         [] {
             auto b = box(10, 10, 40, 40);
             b->Kind = layout::BoxKind::Image;
             b->Img = picture(3, 2, kGreen);
             return b;
         },
         {0, 0, 0, 100},
         {{10, 10, green}, {12, 11, green}, {13, 10, kUntouched}, {10, 12, kUntouched}}},
        {"an ordinary box does not show a picture",
         [] {
             auto b = box(10, 10, 40, 40);
             // Kind keeps its default here, and the painter draws a box's Img only when Kind is
             // Image.
             b->Img = picture(3, 2, kGreen);
             return b;
         },
         {0, 0, 0, 100},
         {{10, 10, kUntouched}}},
        {"a hidden box paints only its children",
         [] {
             auto b = box(0, 0, 50, 50, kRed);
             // Hidden skips the background, borders and lines of this box alone; the loop over its
             // children still runs.
             b->Hidden = true;
             b->BorderColor = kBlue;
             b->BorderT = 3;
             b->Children.push_back(box(20, 20, 5, 5, kGreen));
             return b;
         },
         {0, 0, 0, 100},
         {{1, 1, kUntouched}, {20, 20, green}}},
        {"children cover their parent, later ones earlier ones",
         [] {
             auto b = box(0, 0, 50, 50, kRed);
             b->Children.push_back(box(10, 10, 10, 10, kGreen));
             // The two children overlap from 15 to 19 both ways, so (16, 16) shows which one was
             // painted last.
             b->Children.push_back(box(15, 15, 10, 10, kBlue));
             return b;
         },
         {0, 0, 0, 100},
         {{5, 5, red}, {12, 12, green}, {16, 16, blue}, {24, 24, blue}}},
        {"scrolled by the scroll top",
         [] { return box(0, 50, 10, 10, kRed); },
         {0, 5, 40, 100},
         {{0, 15, red}, {0, 24, red}, {0, 14, kUntouched}, {0, 25, kUntouched}}},
        {"below the viewport with its children",
         [] {
             // Y 101 is past the viewport height of 100, though the canvas still has a row 101.
             // The child at Y 0 would be in view by itself, but it is dropped along with its
             // parent.
             auto b = box(0, 101, 10, 10, kRed);
             b->Children.push_back(box(0, 0, 10, 10, kGreen));
             return b;
         },
         {0, 0, 0, 100},
         {{0, 0, kUntouched}, {5, 101, kUntouched}}},
        {"partly above the viewport",
         [] { return box(0, 0, 10, 20, kRed); },
         {0, 0, 15, 100},
         {{0, 0, red}, {0, 4, red}, {0, 5, kUntouched}}},
        {"wholly above the viewport with its children",
         [] {
             // The bottom edge is at 10 - 11 = -1, so the whole subtree is skipped. The child
             // alone would have started on row 50 - 11 = 39.
             auto b = box(0, 0, 10, 10, kRed);
             b->Children.push_back(box(0, 50, 10, 10, kGreen));
             return b;
         },
         {0, 0, 11, 100},
         {{0, 39, kUntouched}, {0, 40, kUntouched}}},
        {"cut at the canvas's edges",
         [] { return box(-5, -5, 300, 300, kRed); },
         {0, 0, 0, 1000},
         {{0, 0, red},
          {179, 129, red},
          {-1, 0, kUntouched},
          {0, -1, kUntouched},
          {180, 129, kUntouched},
          {179, 130, kUntouched}}},
        {"far away in 64 bits",
         [] {
             // The parent has to be in view for its children to be reached, but it does not clip
             // them, so one pixel is enough.
             auto b = box(0, 0, 1, 1);
             b->Children.push_back(box(-(int64_t{1} << 40), 0, int64_t{1} << 41, 3, kRed));
             // 2⁴⁰ cut down to 32 bits is 0, so narrowing the coordinate before clipping would put
             // green at (0, 10).
             b->Children.push_back(box(int64_t{1} << 40, 10, 5, 5, kGreen));
             return b;
         },
         {0, 0, 0, 100},
         {{0, 0, red}, {179, 2, red}, {-1, 0, kUntouched}, {0, 10, kUntouched}}},
        {"a box clipping downwards shows its tall child within its height",
         [] {
             auto b = box(10, 10, 30, 10);
             // Only the height is limited: the clip runs from the box's left side to the canvas's
             // right edge, so the child keeps its width up to column 59 but ends at row 19.
             b->ClipY = true;
             b->Children.push_back(box(10, 10, 50, 50, kGreen));
             return b;
         },
         {0, 0, 0, 100},
         {{10, 10, green},
          {10, 19, green},
          {10, 20, kUntouched},
          {59, 19, green},
          {60, 19, kUntouched}}},
        {"a box clipping sideways cuts its wide child at its width",
         [] {
             auto b = box(10, 10, 30, 10);
             // The reverse case: columns stop at 39, while the child runs down to row 59, well
             // past the box's own 10 rows.
             b->ClipX = true;
             b->Children.push_back(box(10, 10, 50, 50, kGreen));
             return b;
         },
         {0, 0, 0, 100},
         {{39, 30, green}, {40, 30, kUntouched}, {10, 59, green}}},
        {"a clipping box scrolled partly off keeps its children in place",
         [] {
             auto b = box(0, 0, 40, 20);
             // Scrolled by 10, the box starts at row -10 and its clip is cut to rows 0 to 9. The
             // scroll top passed into the clip must allow for that cut, or the children would
             // shift: red has to end at row 4 and green to fill rows 5 to 9.
             b->ClipY = true;
             b->Children.push_back(box(0, 0, 40, 15, kRed));
             b->Children.push_back(box(0, 15, 40, 5, kGreen));
             return b;
         },
         {0, 0, 10, 100},
         {{0, 0, red}, {0, 4, red}, {0, 5, green}, {0, 9, green}, {0, 10, kUntouched}}},
        {"span pictures at the span's place",
         [] {
             auto b = box(0, 0, 100, 100);
             layout::Span s;
             s.X = 30, s.Y = 40, s.W = 4, s.H = 4;
             // A span with a picture draws that picture in place of text, at (30 + 2, 40 + 3 - 10)
             // = (32, 33).
             s.Img = picture(4, 4, kBlue);
             b->Lines.push_back(layout::Line{{s}});
             return b;
         },
         {2, 3, 10, 100},
         {{32, 33, blue}, {35, 36, blue}, {36, 33, kUntouched}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(180, 130, 10);
        wm::Canvas canvas = screen.canvas();
        const auto tree = c.tree();
        paintBox(canvas, *tree, c.view.ox, c.view.oy, c.view.top, c.view.viewportH);
        for (const probe& p : c.probes) {
            EXPECT_EQ(screen.at(p.x, p.y), p.want) << base::Sprintf("at %d,%d", p.x, p.y);
        }
    }
}

TEST(PaintBox, SpansDrawTheirTextInTheirColour) {
    struct spanCase {
        std::string name;
        // A fontPx below 1 selects bitmap text, sized by scale; from 1 up a scalable face is used
        // and scale plays no part.
        int64_t fontPx, scale;
        bool bold;
    };
    const std::vector<spanCase> cases = {
        {"bitmap", 0, 1, false},
        {"bitmap scaled and bold", 0, 2, true},
        {"proportional", 16, 1, false},
        {"proportional bold", 20, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(180, 130, 10);
        wm::Canvas canvas = screen.canvas();
        auto b = box(0, 0, 100, 100);
        layout::Span s;
        s.Text = "HM";
        // Span places are page pixels, not relative to the box.
        s.X = 40, s.Y = 50, s.W = 40, s.H = 24;
        s.Color = kRed;
        s.Color.A = 0;  // text is opaque whatever the alpha
        s.FontPx = c.fontPx;
        s.Scale = c.scale;
        s.Bold = c.bold;
        b->Lines.push_back(layout::Line{{s}});
        // The span lands at x 40 + 5 = 45 and y 50 + 6 - 20 = 36.
        paintBox(canvas, *b, 5, 6, 20, 100);
        const Color red = toFbColor(kRed);
        // At (45, 36) on the canvas, and nowhere else.
        EXPECT_GT(screen.count(45, 36, 40, 24, red), 10);
        // Equal counts mean no red lies outside the span's place. The second pass of bold text,
        // moved right by scale pixels for bitmap text and by one for a face, has to fit in there
        // too.
        EXPECT_EQ(screen.count(0, 0, 180, 130, red), screen.count(45, 36, 40, 24, red));
        if (c.bold) {
            // Bold is the text again a step to the right: more ink than the plain text.
            Screen plain(180, 130, 10);
            wm::Canvas pc = plain.canvas();
            // The line holds its own copy of the span, so the flag is changed there; changing s
            // would have no effect on the tree.
            b->Lines[0].Spans[0].Bold = false;
            paintBox(pc, *b, 5, 6, 20, 100);
            EXPECT_GT(screen.count(45, 36, 40, 24, red), plain.count(45, 36, 40, 24, red));
        }
    }
}

TEST(PaintBox, LockGlyphClosedAndOpen) {
    Screen closed(180, 130, 10), open(180, 130, 10);
    wm::Canvas cc = closed.canvas(), oc = open.canvas();
    drawLockGlyph(cc, 10, 10, 0xff3fc96b, true);
    drawLockGlyph(oc, 10, 10, 0xff3fc96b, false);
    // Body, shackle top and left post alike; the right post closes the shackle or stands
    // open above it.
    for (Screen* s : {&closed, &open}) {
        EXPECT_EQ(s->count(10, 14, 6, 5, 0xff3fc96b), 30);
        EXPECT_EQ(s->at(11, 11), 0xff3fc96b);
        EXPECT_EQ(s->at(11, 13), 0xff3fc96b);
    }
    // Both shackles cover (14, 11), so the probes use the rows that differ: the closed post spans
    // rows 11 to 13, the open one rows 10 and 11.
    EXPECT_EQ(closed.at(14, 13), 0xff3fc96b);
    EXPECT_EQ(closed.at(14, 10), kUntouched);
    EXPECT_EQ(open.at(14, 10), 0xff3fc96b);
    EXPECT_EQ(open.at(14, 13), kUntouched);
}

}  // namespace
}  // namespace zelko::nuvel::internal
