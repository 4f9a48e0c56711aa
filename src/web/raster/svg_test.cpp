/*
 * Checks SVG drawing from page text to pixels. Pages go through the HTML parser, the first svg
 * element is looked up and drawn, and Letters turns the picture into rows that can be compared by
 * eye. The rules for sizes, numbers and paint are also tested directly, where a failure points at
 * the rule itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/html/parse.h"
#include "web/raster/raster.h"

namespace zelko::raster {
namespace {

// The first svg element of a parsed page, drawn; kept with its tree.
struct Drawn {
    html::NodePtr root;
    image::RGBA img;
};

Drawn Render(std::string_view page) {
    Drawn d{html::Parse(page), {}};
    const html::Node* svg = html::findFirst(*d.root, "svg");
    // ASSERT needs a function that returns void, so this is an EXPECT followed by a null check;
    // without an svg element img stays as it was initialised.
    EXPECT_NE(svg, nullptr) << page;
    if (svg != nullptr) d.img = renderSVG(*svg);
    return d;
}

// Rows of one letter a pixel: '.' transparent, 'k' black, 'r' red, 'b' blue, '?' anything else.
std::vector<std::string> Letters(const image::RGBA& img) {
    std::vector<std::string> rows;
    for (int y = img.bounds.y0; y < img.bounds.y1; ++y) {
        std::string row;
        for (int x = img.bounds.x0; x < img.bounds.x1; ++x) {
            const uint8_t* p = img.At(x, y);
            // Colours are matched exactly, so a blended pixel shows as '?' rather than as the
            // nearest letter.
            const Color c{p[0], p[1], p[2], p[3]};
            row += c == Color{}                 ? '.'
                   : c == Color{0, 0, 0, 255}   ? 'k'
                   : c == Color{255, 0, 0, 255} ? 'r'
                   : c == Color{0, 0, 255, 255} ? 'b'
                                                : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(SVG, CanvasSize) {
    struct Case {
        std::string page;
        Size want;
    };
    // Each side is settled alone, so width 10 takes its height 24 from the viewBox. The viewBox
    // counts only with exactly four numbers; three or five give 300 by 150. A fraction is cut in
    // the viewBox, 24.9 to 24, but makes a height attribute unusable: 2.5 ends as 150.
    const std::vector<Case> cases = {
        {"<svg width=40 height=30></svg>", {40, 30}},
        {"<svg width='40px' height=' 30 '></svg>", {40, 30}},
        {"<svg viewBox='0 0 24 24'></svg>", {24, 24}},
        {"<svg viewbox='0,0,24.9,12'></svg>", {24, 12}},
        {"<svg width=10 viewBox='0 0 24 24'></svg>", {10, 24}},
        {"<svg viewBox='0 0 24'></svg>", {300, 150}},
        {"<svg viewBox='0 0 24 24 1'></svg>", {300, 150}},
        {"<svg width=0 height=-4></svg>", {300, 150}},
        {"<svg width=abc height=2.5></svg>", {300, 150}},
        {"<svg></svg>", {300, 150}},
    };
    for (const Case& c : cases) {
        const html::NodePtr root = html::Parse(c.page);
        const html::Node* svg = html::findFirst(*root, "svg");
        // The element is dereferenced next, so a missing one must end the test.
        ASSERT_NE(svg, nullptr) << c.page;
        EXPECT_EQ(svgCanvasSize(*svg), c.want) << c.page;
    }
}

TEST(SVG, PictureSizeIsBounded) {
    // The rect would colour the corner if the drawing were made at all; the single transparent
    // pixel shows that it was not.
    const Drawn big = Render("<svg width=100000 height=100000><rect width=5 height=5 /></svg>");
    EXPECT_EQ(big.img.bounds, (image::Rect{0, 0, 1, 1}));
    EXPECT_EQ(Letters(big.img), std::vector<std::string>{"."});
    EXPECT_EQ(Render("<svg viewBox='0 0 24 24'></svg>").img.bounds, (image::Rect{0, 0, 24, 24}));
    EXPECT_EQ(Render("<svg></svg>").img.bounds, (image::Rect{0, 0, 300, 150}));
}

TEST(SVG, Shapes) {
    struct Case {
        std::string name;
        std::string shapes;
        std::vector<std::string> want;
    };
    // Radius 1.9 is cut to 1. The trailing 9 or 7 in a points list has no partner and is dropped,
    // which leaves the last polygon with one point. The fill on the group is not inherited, so its
    // rect is black. In the overlap row blue wins at columns 1 and 2 of row 1 because it comes
    // later.
    const std::vector<Case> cases = {
        {"rect filled black by default",
         "<rect x=1 y=1 width=3 height=2 />",
         {"......", ".kkk..", ".kkk..", "......"}},
        {"rect outlined only",
         "<rect x=0 y=0 width=4 height=3 fill=none stroke=red />",
         {"rrrr..", "r..r..", "rrrr..", "......"}},
        {"rect fill then stroke",
         "<rect x=0 y=0 width=3 height=3 fill=blue stroke=' red ' />",
         {"rrr...", "rbr...", "rrr...", "......"}},
        {"unreadable fill is black, stroke dropped",
         "<rect x=0 y=0 width=2 height=1 fill=nonsense stroke=nonsense />",
         {"kk....", "......", "......", "......"}},
        {"line needs a stroke",
         "<line x1=0 y1=0 x2=5 y2=0 /><line x1=0 y1=3 x2=5 y2=3 stroke=red />",
         {"......", "......", "......", "rrrrrr"}},
        {"circle", "<circle cx=2 cy=2 r=1.9 fill=red />", {"......", "..r...", ".rrr..", "..r..."}},
        {"ellipse outline",
         "<ellipse cx=2 cy=1 rx=2 ry=1 fill=none stroke=blue />",
         {"..b...", "b...b.", "..b...", "......"}},
        {"polygon filled",
         "<polygon points='0,0 4,0 0,3' fill=red />",
         {"rrrrr.", "rrr...", "rr....", "......"}},
        {"polygon outlined",
         "<polygon points='0,0 3,0 3,3' fill=none stroke=red />",
         {"rrrr..", ".r.r..", "..rr..", "...r.."}},
        {"polyline is open and not filled",
         "<polyline points='0 0 3 0 3 3 9' stroke=blue />",
         {"bbbb..", "...b..", "...b..", "...b.."}},
        {"polyline without stroke",
         "<polyline points='0 0 3 0 3 3' />",
         {"......", "......", "......", "......"}},
        {"one point draws nothing",
         "<polygon points='1 1 7' />",
         {"......", "......", "......", "......"}},
        {"inside a group; path and text draw nothing",
         "<g fill=red><rect x=5 y=0 width=1 height=4 /><path d='M0 0 L5 5' /><text>hi</text></g>",
         {".....k", ".....k", ".....k", ".....k"}},
        {"document order: later over earlier",
         "<rect width=3 height=2 fill=red /><g><rect x=1 y=1 width=3 height=2 fill=blue /></g>",
         {"rrr...", "rbbb..", ".bbb..", "......"}},
    };
    for (const Case& c : cases) {
        // Each row supplies only the shapes; the shared wrapper fixes the canvas at 6 by 4.
        const Drawn d = Render("<svg width=6 height=4>" + c.shapes + "</svg>");
        EXPECT_EQ(Letters(d.img), c.want) << c.name;
    }
}

TEST(SVG, Attributes) {
    struct Num {
        std::string text;
        int want;
    };
    // Fractions are cut toward zero, exponents are read, a unit spoils the whole text, and values
    // beyond int stop at its limits.
    const std::vector<Num> nums = {
        {" 12 ", 12},
        {"-3.9", -3},
        {"7.99", 7},
        {"abc", 0},
        {"", 0},
        {"5px", 0},
        {"1e3", 1000},
        {"1e300", 2147483647},
        {"-1e300", -2147483647 - 1},
        {"nan", 0},
    };
    for (const Num& n : nums) EXPECT_EQ(svgNumText(n.text), n.want) << n.text;
    // A comma with spaces around it separates once, and the 5 has no partner.
    EXPECT_EQ(parseSVGPoints("1,2 3 , 4\n5"), (std::vector<Point>{{1, 2}, {3, 4}}));
    EXPECT_EQ(parseSVGPoints(""), std::vector<Point>{});

    struct Paint {
        std::string attrs;
        std::optional<Color> fill;
        std::optional<Color> stroke;
    };
    // nullopt and alpha 0 differ: none means the shape is not painted, while transparent is a real
    // colour that adds nothing. An empty fill gives black but an empty stroke gives no outline.
    const std::vector<Paint> paints = {
        {"", Color{0, 0, 0, 255}, std::nullopt},
        {"fill=' none ' stroke=none", std::nullopt, std::nullopt},
        {"fill='' stroke=''", Color{0, 0, 0, 255}, std::nullopt},
        {"fill=#f00 stroke=blue", Color{255, 0, 0, 255}, Color{0, 0, 255, 255}},
        {"fill=transparent stroke=' Red '", Color{0, 0, 0, 0}, Color{255, 0, 0, 255}},
    };
    for (const Paint& p : paints) {
        const html::NodePtr root = html::Parse("<svg><rect " + p.attrs + " /></svg>");
        const html::Node* rect = html::findFirst(*root, "rect");
        ASSERT_NE(rect, nullptr) << p.attrs;
        EXPECT_EQ(svgFill(*rect), p.fill) << p.attrs;
        EXPECT_EQ(svgStroke(*rect), p.stroke) << p.attrs;
    }
}

TEST(SVG, FarCoordinatesAreCheap) {
    // 1e12 is clamped to 2147483647, so the circle's top still lies at row 0 and colours column 1
    // there, over the red line. The polygon starts at row 1 and is drawn last, so it hides the
    // circle in that row. Walking such shapes pixel by pixel would take billions of steps.
    const Drawn d = Render(
        "<svg width=4 height=2>"
        "<line x1=-2000000000 y1=0 x2=2000000000 y2=0 stroke=red />"
        "<circle cx=1 cy=1e12 r=1e12 fill=blue />"
        "<polygon points='-1e12 1 1e12 1 0 1e12' fill=red /></svg>");
    EXPECT_EQ(Letters(d.img), (std::vector<std::string>{"rbrr", "rrrr"}));
}

}  // namespace
}  // namespace zelko::raster
