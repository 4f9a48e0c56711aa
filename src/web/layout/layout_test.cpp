/*
 * Parses small pages, lays them out and compares the box tree with pixel rectangles worked out by
 * hand or from the font's own measurements. Page tests go through lay, then look up a box by its
 * background colour with findBg or gather the words, fields and small pictures with spans. Tests
 * that keep state between layouts, supply a sheet map or build a tree by hand call Layout
 * themselves, and a few call the engine's internal functions directly. findBg and spans return
 * pointers into the document, so the Laid or Document they came from must stay alive while those
 * pointers are used.
 */
#include "web/layout/layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "graphics/font/face.h"
#include "web/html/parse.h"
#include "web/layout/internal/builder.h"
#include "web/layout/internal/layout_testing.h"

namespace zelko::layout {
namespace {

using internal::inlineToken;
using internal::Tokens;

// Test pages paint the box under test red or blue so that findBg can pick it out. Grey is the
// background the engine gives placeholders for missing pictures, video and audio, so a search for
// it finds those without any style on the page.
constexpr css::Color kRed{255, 0, 0, 255};
constexpr css::Color kBlue{0, 0, 255, 255};
constexpr css::Color kGrey{128, 128, 128, 255};

// The four numbers are in the order x, y, width, height, which is how the expected values in the
// tables below must be read.
struct Rect {
    int64_t X = 0, Y = 0, W = 0, H = 0;
    bool operator==(const Rect&) const = default;
};
// GoogleTest uses this operator to print both rectangles when a comparison fails; without it the
// message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.X << ", " << r.Y << ", " << r.W << ", " << r.H << "}";
}
Rect rectOf(const Box& b) {
    return {b.X, b.Y, b.W, b.H};
}
// For a span, H is the height of its whole line. A 16 pixel picture in a line of text therefore
// compares with the line's height, not with 16.
Rect rectOf(const Span& s) {
    return {s.X, s.Y, s.W, s.H};
}

// Filling each byte with 255 sets the alpha too, so the picture is opaque white and can't be
// mistaken for the grey of a missing one.
image::RGBA solid(int w, int h) {
    image::RGBA img = image::RGBA::New(w, h);
    std::fill(img.pix.begin(), img.pix.end(), uint8_t{255});
    return img;
}

// With this loader no picture ever arrives, so an img element without a small size given shows as
// the 120 by 80 placeholder. The block tests rely on those two numbers.
Loader failing() {
    return [](const std::string&) -> base::Result<image::RGBA> {
        return base::Error::New("test: no pictures");
    };
}

// Keeps the node tree beside the document made from it. Members are destroyed in reverse order, so
// doc goes before root.
struct Laid {
    html::NodePtr root;
    Document doc;
};

// Lays a page out with a synchronous cache whose pictures all fail, at a base that is never
// fetched from.
Laid lay(std::string_view page, int64_t w = 800, int64_t h = 600, ImageCache* cache = nullptr) {
    auto own = ImageCache::NewSync({}, failing());
    Laid l{html::Parse(page), {}};
    // The null sheet map means a linked style sheet would be fetched for real. Pages given to lay
    // must therefore carry their styles in style elements or attributes; a test of linked sheets
    // has to call Layout with a map of its own.
    l.doc = Layout(*l.root, "http://page.test/", w, h, cache ? cache : own.get(), nullptr);
    return l;
}

// Searches depth first, a box before its children, and returns the first match or null. The colour
// must match exactly, alpha included. When several boxes share a colour the earliest in paint
// order within the tree is found, so a page should use the colour for one box.
const Box* findBg(const Box& b, const css::Color& c) {
    if (b.Background == c) return &b;
    for (const auto& ch : b.Children) {
        if (const Box* f = findBg(*ch, c)) return f;
    }
    return nullptr;
}

// Walks the boxes with a stack of its own instead of recursion, so the depth of the box tree costs
// no call frames. A box's own lines come before those of its children, and the result follows the
// order of the child lists, which z-index can make differ from the document's order.
std::vector<const Span*> spans(const Box& b) {
    std::vector<const Span*> out;
    std::vector<const Box*> stack{&b};
    while (!stack.empty()) {
        const Box* x = stack.back();
        stack.pop_back();
        for (const auto& l : x->Lines) {
            for (const auto& s : l.Spans) out.push_back(&s);
        }
        // Pushed last to first, because the stack hands back the newest entry first: for children
        // A and B, B is pushed before A and A is visited first.
        for (auto it = x->Children.rbegin(); it != x->Children.rend(); ++it)
            stack.push_back(it->get());
    }
    return out;
}

// Expected widths come from the same font functions at the same size instead of fixed numbers, so
// the tests hold when the glyphs change. The size must fit an int.
int64_t measure(int64_t px, std::string_view text) {
    return font::Measure(font::Scalable(static_cast<int>(px)), text);
}
int64_t spaceW(int64_t px) {
    return font::RuneWidth(font::Scalable(static_cast<int>(px)), U' ');
}
// Without a line-height style, a line is the face's height plus 2 pixels.
int64_t lineH(int64_t px) {
    return font::Height(font::Scalable(static_cast<int>(px))) + 2;
}

// Each page has one box in the searched colour, and its border box is compared in an 800 by 600
// viewport. Margins between siblings are summed, not collapsed: 5 + 10 + 20 puts the second box at
// 35. An element with display none has no height but still leaves its margins, 5 + 10 + 10 = 25.
TEST(LayoutBlock, PlacesBoxes) {
    struct Case {
        const char* name;
        const char* page;
        css::Color find;
        Rect want;
    };
    // How the less obvious numbers arise: auto margins share 600 - 200 = 400, so both give x 200
    // and the left one alone 400. Border 2 and padding 5 put the child at 7 and leave 800 - 14 =
    // 786. An absolute box with left 10 and right 20 is 800 - 30 = 770 wide and its width of 50 is
    // ignored; bottom 0 gives 600 - 10 = 590. A relative right of 7 moves the box to -7, unless
    // left is given too. The placeholder centres at (800 - 120) / 2 = 340.
    const Case cases[] = {
        {"margins add up",
         R"(<div style="margin-bottom:10px;height:5px"></div><div style="margin-top:20px;height:5px;background:red"></div>)",
         kRed,
         {0, 35, 800, 5}},
        {"display none keeps its margins",
         R"(<div style="height:5px"></div><div style="display:none;margin:10px 0"></div><div style="height:5px;background:red"></div>)",
         kRed,
         {0, 25, 800, 5}},
        {"both margins auto",
         R"(<div style="width:600px"><div style="width:200px;margin:0 auto;height:1px;background:red"></div></div>)",
         kRed,
         {200, 0, 200, 1}},
        {"left margin auto",
         R"(<div style="width:600px"><div style="width:200px;margin-left:auto;height:1px;background:red"></div></div>)",
         kRed,
         {400, 0, 200, 1}},
        {"padding and border",
         R"(<div style="padding:5px;border:2px solid blue"><div style="height:3px;background:red"></div></div>)",
         kRed,
         {7, 7, 786, 3}},
        {"absolute ignores ancestors",
         R"(<div style="margin:50px"><div style="position:absolute;height:10px;background:red"></div></div>)",
         kRed,
         {0, 0, 800, 10}},
        {"absolute bottom",
         R"(<div style="position:absolute;bottom:0;height:10px;background:red"></div>)",
         kRed,
         {0, 590, 800, 10}},
        {"absolute left and right",
         R"(<div style="position:absolute;left:10px;right:20px;top:5px;width:50px;height:10px;background:red"></div>)",
         kRed,
         {10, 5, 770, 10}},
        {"fixed as absolute",
         R"(<div style="height:100px"></div><div style="position:fixed;top:30px;height:10px;background:red"></div>)",
         kRed,
         {0, 30, 800, 10}},
        {"relative moves the box",
         R"(<div style="position:relative;top:50px;height:10px;background:red"></div>)",
         kRed,
         {0, 50, 800, 10}},
        {"relative leaves siblings",
         R"(<div style="position:relative;top:50px;left:5px;height:10px"></div><div style="height:10px;background:red"></div>)",
         kRed,
         {0, 10, 800, 10}},
        {"relative left and top win",
         R"(<div style="position:relative;left:3px;right:7px;top:2px;bottom:9px;height:10px;background:red"></div>)",
         kRed,
         {3, 2, 800, 10}},
        {"relative bottom and right",
         R"(<div style="position:relative;bottom:5px;right:7px;height:10px;background:red"></div>)",
         kRed,
         {-7, -5, 800, 10}},
        {"transform",
         R"html(<div style="transform:translate(5px, 7px);height:10px;background:red"></div>)html",
         kRed,
         {5, 7, 800, 10}},
        {"image centred by its alignment",
         R"(<div style="text-align:center"><img src="a.png"></div>)",
         kGrey,
         {340, 0, 120, 80}},
        {"image right",
         R"(<div style="text-align:right;width:500px"><img src="a.png"></div>)",
         kGrey,
         {380, 0, 120, 80}},
        {"min height",
         R"(<div style="min-height:40px;background:red"></div>)",
         kRed,
         {0, 0, 800, 40}},
    };
    for (const auto& c : cases) {
        Laid l = lay(c.page);
        const Box* b = findBg(*l.doc.Root, c.find);
        // The fatal form is needed because the box is dereferenced next; it ends the whole test,
        // so the cases after a missing box are not run.
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(rectOf(*b), c.want) << c.name;
    }
}

TEST(LayoutBlock, PageHeightAndClip) {
    Laid l = lay(
        R"(<div style="height:30px;margin-bottom:5px"></div><div style="height:20px;max-height:10px;overflow:hidden;background:red"></div>)");
    // 30 for the first box, 5 for its margin, and 10 for the second, whose height of 20 is cut by
    // max-height: 45 in all.
    EXPECT_EQ(l.doc.Height, 45);
    const Box* b = findBg(*l.doc.Root, kRed);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->ClipX);
    EXPECT_TRUE(b->ClipY);
    // With neither height nor max-height the box grows with its content, so overflow hidden clips
    // it sideways but not downwards.
    Laid noHeight = lay(R"(<div style="overflow:hidden;background:red">x</div>)");
    const Box* nb = findBg(*noHeight.doc.Root, kRed);
    ASSERT_NE(nb, nullptr);
    EXPECT_TRUE(nb->ClipX);
    EXPECT_FALSE(nb->ClipY);
}

// A border width alone is enough to get a border on all four sides; no border style is given here.
// Hidden belongs to the one box and is not forced on its children: the paragraph sets visibility
// back to visible and must still be painted.
TEST(LayoutBlock, BoxPaint) {
    Laid l = lay(
        R"(<div style="color:blue;border-width:3px;border-radius:4px;background:red;visibility:hidden"><p style="visibility:visible;background:blue">x</p></div>)");
    const Box* b = findBg(*l.doc.Root, kRed);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((std::vector<int64_t>{b->BorderT, b->BorderR, b->BorderB, b->BorderL, b->Radius}),
              (std::vector<int64_t>{3, 3, 3, 3, 4}));
    EXPECT_EQ(b->BorderColor, kBlue) << "without a border colour the text colour draws borders";
    EXPECT_TRUE(b->Hidden);
    ASSERT_EQ(b->Children.size(), 1u);
    EXPECT_FALSE(b->Children[0]->Hidden);
    EXPECT_EQ(b->Children[0]->Background, kBlue);
}

// The heights 1 to 4 serve as names for the four boxes. Sorting by z-index must be stable: the two
// boxes at 0, with heights 2 and 4, stay in document order, between the one at -1 and the one at
// 2.
TEST(LayoutBlock, ZIndexOrder) {
    Laid l = lay(
        R"(<div style="position:relative;z-index:2;height:1px"></div><div style="height:2px"></div><div style="position:absolute;z-index:-1;height:3px"></div><div style="height:4px"></div>)");
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& c : l.doc.Root->Children) got.emplace_back(c->ZIndex, c->H);
    const std::vector<std::pair<int64_t, int64_t>> want = {{-1, 3}, {0, 2}, {0, 4}, {2, 1}};
    EXPECT_EQ(got, want);
}

TEST(LayoutSheets, MediaOrderAndMap) {
    const char* media =
        R"(<style>@media (min-width: 800px) { div { background: red } }</style><div>x</div>)";
    // The laid page is a temporary that is gone after this statement, so the returned pointer may
    // be compared with null but not kept. Together with the next line this pins min-width as
    // inclusive: 800 matches and 799 does not.
    EXPECT_NE(findBg(*lay(media, 800).doc.Root, kRed), nullptr);
    EXPECT_EQ(findBg(*lay(media, 799).doc.Root, kRed), nullptr);

    const char* order =
        R"(<style>div { background: red } p { color: red }</style><style>p { color: blue } div { background: blue }</style><div>x</div>)";
    // Both sheets have a rule for div with the same selector, so the one in the later sheet
    // decides and no red box may remain.
    Laid l = lay(order);
    EXPECT_NE(findBg(*l.doc.Root, kBlue), nullptr);
    EXPECT_EQ(findBg(*l.doc.Root, kRed), nullptr);

    // A sheet already in the map is used as it stands; nothing is fetched for it.
    auto root = html::Parse(R"(<link rel="StyleSheet" href="s.css"><div>x</div>)");
    // The key has to be the absolute address, here s.css resolved against the base passed to
    // Layout; any other spelling would miss the entry and start a fetch. The mixed case of the rel
    // attribute shows that it is matched without regard to case.
    SheetMap sheets{{"http://unreachable.test/s.css", "div { background: red }"}};
    auto cache = ImageCache::NewSync({}, failing());
    Document doc = Layout(*root, "http://unreachable.test/", 800, 600, cache.get(), &sheets);
    EXPECT_NE(findBg(*doc.Root, kRed), nullptr);
}

TEST(LayoutHit, FindsLinksAndFields) {
    Laid l = lay(
        R"(<div style="height:10px"><div style="position:absolute;top:300px;left:300px"><a href="/far">far</a></div></div><form><input name="q"></form>)");
    const auto all = spans(*l.doc.Root);
    ASSERT_EQ(all.size(), 2u);
    // The two spans are told apart by their link target, so the test does not depend on which of
    // them the tree walk meets first.
    const Span* link = all[0]->Href.empty() ? all[1] : all[0];
    const Span* field = all[0]->Href.empty() ? all[0] : all[1];
    ASSERT_EQ(link->Href, "/far");
    EXPECT_EQ(link->Y, 300);
    // The link's box lies outside its parent's 10 pixels.
    Hit h = l.doc.HitTest(link->X + 1, link->Y + 1);
    EXPECT_TRUE(h.Found);
    EXPECT_EQ(h.Href, "/far");
    EXPECT_FALSE(h.Field);

    h = l.doc.HitTest(field->X + 1, field->Y + 1);
    EXPECT_TRUE(h.Found);
    EXPECT_TRUE(h.Href.empty());
    EXPECT_EQ(h.Field, (FieldRef{0, 0, false}));

    // An empty corner, a point just outside the page, and the ends of the 64 bit range. The last
    // two would expose a hit test that adds to or subtracts from the coordinates in a way that
    // overflows.
    for (auto [x, y] : std::vector<std::pair<int64_t, int64_t>>{
             {799, 599}, {-1, -1}, {INT64_MAX, INT64_MIN}, {INT64_MIN, 300}}) {
        EXPECT_FALSE(l.doc.HitTest(x, y).Found) << x << "," << y;
    }
    // A default Document has a null Root, and the hit test must report nothing found instead of
    // following it.
    EXPECT_FALSE(Document{}.HitTest(0, 0).Found);

    // Where boxes overlap, the one painted last answers, whatever the document order.
    Laid over = lay(
        R"(<div style="position:absolute;z-index:5"><a href="/top">xxxxxxxx</a></div><div style="position:absolute"><a href="/under">xxxxxxxx</a></div>)");
    // Both boxes start at the page's corner, so (2, 2) lies in each. The first in the document has
    // z-index 5, is painted last and so answers.
    EXPECT_EQ(over.doc.HitTest(2, 2).Href, "/top");
}

TEST(LayoutImages, SynchronousCache) {
    // Declared before the cache, whose loader writes to it by reference, so that it outlives the
    // loader.
    std::vector<std::string> asked;
    auto cache = ImageCache::NewSync({}, [&](const std::string& url) -> base::Result<image::RGBA> {
        asked.push_back(url);
        return solid(1000, 50);
    });
    Laid l = lay(
        R"(<img src="p.png"><div style="width:300px"><img src="p.png"></div><img src="q.png" style="display:none">)",
        800, 600, cache.get());
    // The picture with display none still takes a place among the root's children, though its
    // address must not be asked for.
    ASSERT_EQ(l.doc.Root->Children.size(), 3u);
    const Box& wide = *l.doc.Root->Children[0];
    EXPECT_EQ(wide.Kind, BoxKind::Image);
    // A picture wider than its space is reduced in proportion: 1000 by 50 becomes 800 by 50 * 800
    // / 1000 = 40 here, and 300 by 15 in the narrow div. The pixels themselves are resized, as
    // Img's width shows.
    EXPECT_EQ(rectOf(wide), (Rect{0, 0, 800, 40}));
    ASSERT_TRUE(wide.Img);
    EXPECT_EQ(wide.Img->W(), 800);
    const Box& narrow = *l.doc.Root->Children[1]->Children[0];
    EXPECT_EQ(rectOf(narrow), (Rect{0, 40, 300, 15}));
    // One request for three img elements: the second p.png is served by the cache, and q.png is
    // not displayed.
    EXPECT_EQ(asked, std::vector<std::string>{"http://page.test/p.png"});
}

TEST(LayoutImages, AsynchronousCacheShowsPlaceholderFirst) {
    auto cache = ImageCache::NewAsync(
        {}, [](const std::string&) -> base::Result<image::RGBA> { return solid(1000, 50); });
    const char* page = R"(<div style="width:500px"><img src="p.png"></div>)";
    Laid first = lay(page, 800, 600, cache.get());
    const Box& ph = *first.doc.Root->Children[0]->Children[0];
    EXPECT_EQ(rectOf(ph), (Rect{0, 0, 120, 80}));
    EXPECT_EQ(ph.Background, kGrey);
    EXPECT_FALSE(ph.Img);
    // The loader finishes at an unknown moment, so the test polls every 5 milliseconds. The 20
    // second limit turns a picture that never arrives into a failure at TakeDirty below instead of
    // a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cache->Dirty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(cache->TakeDirty());
    Laid second = lay(page, 800, 600, cache.get());
    const Box& pic = *second.doc.Root->Children[0]->Children[0];
    // The finished picture now takes the place of the placeholder: 500 wide, and 50 * 500 / 1000 =
    // 25 high. The first layout is left as it was; only a new one shows the picture.
    EXPECT_EQ(rectOf(pic), (Rect{0, 0, 500, 25}));
    ASSERT_TRUE(pic.Img);
    EXPECT_EQ(pic.Img->W(), 500);
}

TEST(LayoutCanvas, BufferKeptOrReplaced) {
    auto root = html::Parse(R"(<canvas width="100" height="50"></canvas>)");
    html::Node& canvas = *root->Children[0];
    auto cache = ImageCache::NewSync({}, failing());
    Document d1 = Layout(*root, "", 800, 600, cache.get(), nullptr);
    ASSERT_TRUE(canvas.CanvasBuf);
    EXPECT_EQ(rectOf(*d1.Root->Children[0]), (Rect{0, 0, 100, 50}));
    // The box shows the canvas's own buffer, not a copy, so what is drawn later appears without
    // another layout.
    EXPECT_EQ(d1.Root->Children[0]->Img, canvas.CanvasBuf);
    // Marks the buffer as drawn on. The next layout has the same size and must keep both the
    // buffer and the mark, or each new layout would wipe the page's drawing.
    canvas.CanvasBuf->pix[0] = 7;
    auto kept = canvas.CanvasBuf;
    Document d2 = Layout(*root, "", 800, 600, cache.get(), nullptr);
    EXPECT_EQ(canvas.CanvasBuf, kept);
    EXPECT_EQ(canvas.CanvasBuf->pix[0], 7);

    // A change of size replaces the buffer: the new one is 120 wide and starts at zero, so the
    // mark of 7 is gone.
    canvas.Attrs["width"] = "120";
    Document d3 = Layout(*root, "", 800, 600, cache.get(), nullptr);
    ASSERT_TRUE(canvas.CanvasBuf);
    EXPECT_NE(canvas.CanvasBuf, kept);
    EXPECT_EQ(canvas.CanvasBuf->W(), 120);
    EXPECT_EQ(canvas.CanvasBuf->pix[0], 0);
    // A canvas is not reduced to the width it is given.
    Document narrow = Layout(*root, "", 50, 600, cache.get(), nullptr);
    EXPECT_EQ(narrow.Root->Children[0]->W, 120);

    // Beyond the bound the page gets the placeholder and no buffer at all.
    for (const char* big : {"100000", "8193"}) {
        canvas.Attrs["width"] = big;
        canvas.Attrs["height"] = "8192";
        Document d4 = Layout(*root, "", 800, 600, cache.get(), nullptr);
        EXPECT_FALSE(canvas.CanvasBuf) << big;
        EXPECT_EQ(rectOf(*d4.Root->Children[0]), (Rect{0, 0, 120, 80})) << big;
        EXPECT_EQ(d4.Root->Children[0]->Background, kGrey) << big;
    }
}

TEST(LayoutCanvas, Size) {
    struct Case {
        const char* w;
        const char* h;
        int64_t wantW, wantH;
    };
    // A null entry leaves the attribute out. Leading digits are enough, so 64px reads as 64, while
    // zero, negative and unreadable values fall back to the default. Each side falls back by
    // itself: abc with 7 gives 300 by 7.
    const Case cases[] = {{nullptr, nullptr, 300, 150},
                          {"64px", "32", 64, 32},
                          {"0", "-5", 300, 150},
                          {"abc", "7", 300, 7}};
    for (const auto& c : cases) {
        auto n = html::NewElement("canvas");
        if (c.w) n->Attrs["width"] = c.w;
        if (c.h) n->Attrs["height"] = c.h;
        const CanvasDims d = CanvasSize(*n);
        EXPECT_EQ(d.W, c.wantW) << (c.w ? c.w : "none");
        EXPECT_EQ(d.H, c.wantH) << (c.h ? c.h : "none");
    }
}

TEST(LayoutForms, FieldTokens) {
    struct Case {
        const char* input;
        // An input without a span must still be recorded in its form: hidden and undisplayed
        // fields are part of what the form holds.
        std::optional<std::string> text;  // none: no span
        html::FormField field;
        bool submit;
    };
    // The expected field lists name, type, value and placeholder. An empty field shows 10
    // underscores, or as many as size says up to 80; an unreadable or negative size counts as not
    // given. A placeholder that isn't empty is shown before the value. Buttons get inner spaces,
    // and the default label Submit is not stored as the value. The password has three characters
    // in four bytes and must give three stars, so characters are counted, not bytes.
    const Case cases[] = {
        {R"(<input>)", "[__________]", {"", "text", "", ""}, false},
        {R"(<input size="200">)", "[" + std::string(80, '_') + "]", {"", "text", "", ""}, false},
        {R"(<input size="3" name="n">)", "[___]", {"n", "text", "", ""}, false},
        {R"(<input size="wide">)", "[__________]", {"", "text", "", ""}, false},
        {R"(<input size="-4">)", "[__________]", {"", "text", "", ""}, false},
        {R"(<input value="v a" placeholder="">)", "[v a]", {"", "text", "v a", ""}, false},
        {R"(<input value="v" placeholder="type here">)",
         "[type here]",
         {"", "text", "v", "type here"},
         false},
        {R"(<input type="SUBMIT" value="Go">)", "[ Go ]", {"", "submit", "Go", ""}, true},
        {R"(<input type="submit">)", "[ Submit ]", {"", "submit", "", ""}, true},
        {R"(<input type="button" value="b">)", "[ b ]", {"", "button", "b", ""}, true},
        {R"(<input type="password" value="hé!">)", "[***]", {"", "password", "hé!", ""}, false},
        {R"(<input type="checkbox" name="c">)", "[__________]", {"c", "checkbox", "", ""}, false},
        {R"(<input type="hidden" name="h" value="1">)",
         std::nullopt,
         {"h", "hidden", "1", ""},
         false},
        {R"(<input style="display:none" value="x">)", std::nullopt, {"", "text", "x", ""}, false},
    };
    for (const auto& c : cases) {
        Laid l = lay(std::string("<form>") + c.input + "</form>");
        ASSERT_EQ(l.doc.Forms.size(), 1u) << c.input;
        ASSERT_EQ(l.doc.Forms[0].Fields.size(), 1u) << c.input;
        EXPECT_EQ(l.doc.Forms[0].Fields[0], c.field) << c.input;
        const auto all = spans(*l.doc.Root);
        if (!c.text) {
            EXPECT_TRUE(all.empty()) << c.input;
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << c.input;
        EXPECT_EQ(all[0]->Text, *c.text) << c.input;
        EXPECT_EQ(all[0]->Field, (FieldRef{0, 0, c.submit})) << c.input;
        // The width covers the brackets too, measured at the default size of 16 pixels.
        EXPECT_EQ(all[0]->W, measure(16, *c.text)) << c.input;
    }
}

TEST(LayoutForms, FormsAndNesting) {
    // Inputs outside a form are neither recorded nor shown, since a FieldRef needs a form to point
    // into.
    Laid out = lay(R"(<input name="a"><p><input type="hidden" name="b"></p>)");
    EXPECT_TRUE(out.doc.Forms.empty());
    EXPECT_TRUE(spans(*out.doc.Root).empty());

    Laid l = lay(
        R"(<form action="/a" method="post"><input name="x"><span><form><input name="y"></form></span><input name="z"></form><form><input name="w"></form>)");
    // Forms are numbered in the order they open, so the nested one is 1 and the sibling after them
    // 2. When the nested form ends, the outer one becomes current again: z is field 1 of form 0,
    // while y started at field 0 of form 1. Methods are stored in upper case, with GET as the
    // default.
    ASSERT_EQ(l.doc.Forms.size(), 3u);
    EXPECT_EQ(l.doc.Forms[0].Method, "POST");
    EXPECT_EQ(l.doc.Forms[0].Action, "/a");
    EXPECT_EQ(l.doc.Forms[1].Method, "GET");
    ASSERT_EQ(l.doc.Forms[0].Fields.size(), 2u);
    EXPECT_EQ(l.doc.Forms[0].Fields[1].Name, "z");
    ASSERT_EQ(l.doc.Forms[1].Fields.size(), 1u);
    EXPECT_EQ(l.doc.Forms[1].Fields[0].Name, "y");
    EXPECT_EQ(l.doc.Forms[2].Fields[0].Name, "w");
    std::vector<FieldRef> refs;
    // Dereferencing is valid because the page holds nothing but inputs; a word added to it would
    // give a span without a Field.
    for (const Span* s : spans(*l.doc.Root)) refs.push_back(*s->Field);
    const std::vector<FieldRef> want = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {2, 0, false}};
    EXPECT_EQ(refs, want);
}

// The item boxes of the page's one container element.
std::vector<Rect> items(const Laid& l) {
    // A flex or grid element holds one inner container box, and the items are that box's children.
    // The at calls throw on a tree of another shape, which fails the test instead of reading past
    // the end.
    std::vector<Rect> out;
    const Box& el = *l.doc.Root->Children.at(0);
    const Box& container = *el.Children.at(0);
    for (const auto& c : container.Children) out.push_back(rectOf(*c));
    return out;
}

// Items without a width share the row by their grow weight, and whole pixel rounding is settled by
// the last item, which takes what is left: 301 among three gives 100, 100 and 101, and a table row
// of 100 gives 33, 33 and 34. Without justification the last item also takes the rest even if it
// has a width, so 100 becomes 400.
TEST(LayoutFlex, RowsColumnsAndGrids) {
    struct Case {
        const char* name;
        std::string page;
        // Listed in the order of the child boxes. For row-reverse that is document order with the
        // places swapped: the first item sits at 200 and takes the remaining 300. For
        // column-reverse the boxes themselves come in reversed order, top to bottom.
        std::vector<Rect> want;
    };
    // Two items 100 pixels wide in a row of 500.
    auto justified = [](const std::string& j) {
        // The two items leave 500 - 200 = 300 free. center puts half of it, 150, in front;
        // space-between puts it all in the middle; space-around gives 150 to each item, half on
        // either side, so 75 and 75 + 100 + 150 = 325; space-evenly makes three gaps of 100.
        return R"(<div style="display:flex;width:500px;justify-content:)" + j +
               R"("><div style="width:100px;height:5px"></div><div style="width:100px;height:5px"></div></div>)";
    };
    // In the grid, the 1fr track gets 400 - 100 - 20 = 280. A row is as high as its tallest item
    // and the gap follows it, so rows start at 0, 10 + 20 = 30 and 30 + 10 + 20 = 60, while the 5
    // pixel item keeps its height. align-items center gives (50 - 20) / 2 = 15. An item with
    // flex-grow 0 and no content is 1 pixel wide. Scripts and undisplayed elements are no items,
    // but an absolute one is, and its offsets are ignored. A column gives items its full width.
    const Case cases[] = {
        {"equal shares",
         R"(<div style="display:flex;width:300px"><div></div><div></div><div></div></div>)",
         {{0, 0, 100, 0}, {100, 0, 100, 0}, {200, 0, 100, 0}}},
        {"grow weights",
         R"(<div style="display:flex;width:300px"><div style="flex-grow:1"></div><div style="flex-grow:2"></div></div>)",
         {{0, 0, 100, 0}, {100, 0, 200, 0}}},
        {"last takes the rest",
         R"(<div style="display:flex;width:301px"><div></div><div></div><div></div></div>)",
         {{0, 0, 100, 0}, {100, 0, 100, 0}, {200, 0, 101, 0}}},
        {"no justification", justified(""), {{0, 0, 100, 5}, {100, 0, 400, 5}}},
        {"center", justified("center"), {{150, 0, 100, 5}, {250, 0, 100, 5}}},
        {"flex-end", justified("flex-end"), {{300, 0, 100, 5}, {400, 0, 100, 5}}},
        {"space-between", justified("space-between"), {{0, 0, 100, 5}, {400, 0, 100, 5}}},
        {"space-around", justified("space-around"), {{75, 0, 100, 5}, {325, 0, 100, 5}}},
        {"space-evenly", justified("space-evenly"), {{100, 0, 100, 5}, {300, 0, 100, 5}}},
        {"row-reverse",
         R"(<div style="display:flex;flex-direction:row-reverse;width:500px"><div style="width:100px"></div><div style="width:200px"></div></div>)",
         {{200, 0, 300, 0}, {0, 0, 200, 0}}},
        {"grow zero",
         R"(<div style="display:flex;width:300px"><div style="flex-grow:0"></div><div></div></div>)",
         {{0, 0, 1, 0}, {1, 0, 299, 0}}},
        {"align center",
         R"(<div style="display:flex;align-items:center;width:300px"><div style="height:20px"></div><div style="height:50px"></div></div>)",
         {{0, 15, 150, 20}, {150, 0, 150, 50}}},
        {"align flex-end",
         R"(<div style="display:flex;align-items:flex-end;width:300px"><div style="height:20px"></div><div style="height:50px"></div></div>)",
         {{0, 30, 150, 20}, {150, 0, 150, 50}}},
        {"column",
         R"(<div style="display:flex;flex-direction:column;width:300px"><div style="height:10px;width:5px"></div><div style="height:20px"></div></div>)",
         {{0, 0, 300, 10}, {0, 10, 300, 20}}},
        {"column-reverse",
         R"(<div style="display:flex;flex-direction:column-reverse;width:300px"><div style="height:10px"></div><div style="height:20px"></div></div>)",
         {{0, 0, 300, 20}, {0, 20, 300, 10}}},
        {"items ignore position",
         R"(<div style="display:flex;width:300px"><div style="position:absolute;top:40px"></div><script>x</script><div style="display:none"></div><div></div></div>)",
         {{0, 0, 150, 0}, {150, 0, 150, 0}}},
        {"table row",
         R"(<table style="width:100px"><tr><td></td><td></td><th></th></tr></table>)",
         {{0, 0, 33, 0}, {33, 0, 33, 0}, {66, 0, 34, 0}}},
        {"grid tracks and gaps",
         R"(<div style="display:grid;grid-template-columns:100px 1fr;grid-gap:20px;width:400px"><p style="height:10px"></p><p style="height:10px"></p><p style="height:5px"></p><p style="height:10px"></p><p style="height:10px"></p></div>)",
         {{0, 0, 100, 10},
          {120, 0, 280, 10},
          {0, 30, 100, 5},
          {120, 30, 280, 10},
          {0, 60, 100, 10}}},
        {"grid without tracks",
         R"(<div style="display:grid;grid-template-columns:none;width:300px"><p></p><p></p></div>)",
         {{0, 0, 150, 0}, {150, 0, 150, 0}}},
        {"item transform",
         R"html(<div style="display:flex;width:300px"><div style="transform:translate(3px,4px)"></div></div>)html",
         {{3, 4, 300, 0}}},
    };
    for (const auto& c : cases) {
        Laid l = lay(c.page);
        if (std::string_view(c.name) == "table row") {
            const Box& row = *l.doc.Root->Children.at(0)->Children.at(0);
            std::vector<Rect> got;
            for (const auto& ch : row.Children) got.push_back(rectOf(*ch));
            EXPECT_EQ(got, c.want) << c.name;
            continue;
        }
        EXPECT_EQ(items(l), c.want) << c.name;
    }
}

// Text placed straight into a flex container is dropped; only the span's x remains. The height is
// the tallest item plus padding on both sides, 30 + 4 + 4 = 38, and the next block must start
// there.
TEST(LayoutFlex, ContainerHeightAndText) {
    Laid l = lay(
        R"(<div style="display:flex;padding:4px;width:300px;background:red">hidden text<span>x</span><div style="height:30px"></div></div><div style="height:1px;background:blue"></div>)");
    const Box* el = findBg(*l.doc.Root, kRed);
    ASSERT_NE(el, nullptr);
    EXPECT_TRUE(el->Lines.empty());
    EXPECT_EQ(el->H, 38);
    const auto all = spans(*l.doc.Root);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->Text, "x");
    EXPECT_EQ(rectOf(*findBg(*l.doc.Root, kBlue)), (Rect{0, 38, 800, 1}));
}

TEST(LayoutInline, BreaksLines) {
    const int64_t sp = spaceW(16), lh = lineH(16);
    const int64_t one = measure(16, "one"), two = measure(16, "two"), three = measure(16, "three");
    struct Case {
        const char* name;
        const char* text;
        int64_t width;
        std::vector<Rect> want;
    };
    // A line may be filled to the last pixel; one pixel less sends the second word down, without
    // the space before it. A word wider than the line is neither cut nor dropped. The last case
    // relies on the font: one and two must each fit into three - 5 pixels, but not both together.
    const Case cases[] = {
        {"white space is one space",
         "one   two\n three",
         800,
         {{0, 0, one, lh}, {one + sp, 0, two, lh}, {one + sp + two + sp, 0, three, lh}}},
        {"fits exactly", "one two", one + sp + two, {{0, 0, one, lh}, {one + sp, 0, two, lh}}},
        {"one pixel short", "one two", one + sp + two - 1, {{0, 0, one, lh}, {0, lh, two, lh}}},
        {"too wide stands alone",
         "three one two",
         three - 5,
         {{0, 0, three, lh}, {0, lh, one, lh}, {0, 2 * lh, two, lh}}},
    };
    for (const auto& c : cases) {
        Laid l = lay(std::string(R"(<p style="width:)") + std::to_string(c.width) + "px\">" +
                     c.text + "</p>");
        std::vector<Rect> got;
        for (const Span* s : spans(*l.doc.Root)) got.push_back(rectOf(*s));
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(LayoutInline, AlignmentAndLineHeight) {
    const int64_t w = measure(16, "word");
    struct Case {
        const char* style;
        int64_t x, h;
    };
    // The odd width of 301 leaves a remainder when the free space is even, so rounding down is
    // tested as well. justify behaves like left. A given line-height is used as it stands, even
    // when it is smaller than the 32 pixel font.
    const Case cases[] = {
        {"text-align:center", (301 - w) / 2, lineH(16)},
        {"text-align:right", 301 - w, lineH(16)},
        {"text-align:justify", 0, lineH(16)},
        {"line-height:30px", 0, 30},
        {"font-size:32px;line-height:30px", 0, 30},
    };
    for (const auto& c : cases) {
        Laid l = lay(std::string(R"(<p style="width:301px;)") + c.style + "\">word</p>");
        const auto all = spans(*l.doc.Root);
        ASSERT_EQ(all.size(), 1u) << c.style;
        EXPECT_EQ(all[0]->X, c.x) << c.style;
        EXPECT_EQ(all[0]->H, c.h) << c.style;
    }
    Laid big = lay(R"(<p>a <b style="font-size:32px">B</b></p>)");
    const auto all = spans(*big.doc.Root);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]->FontPx, 32);
    EXPECT_TRUE(all[1]->Bold);
    EXPECT_EQ(all[1]->W, measure(32, "B"));
    // The small word takes the height and top of the line that the larger one sets. Bold changes
    // no width: the B above measures the same as a plain one.
    EXPECT_EQ(all[0]->H, lineH(32));
    EXPECT_EQ(all[0]->Y, all[1]->Y);
    EXPECT_EQ(big.doc.Height, lineH(32));
    // A size past the font's largest face is measured with that face, and the span says so.
    Laid huge = lay(R"(<p style="font-size:100000px">B</p>)");
    const auto hs = spans(*huge.doc.Root);
    ASSERT_EQ(hs.size(), 1u);
    // FontPx must name the face really used, or a painter would draw with another size than the
    // one the width was measured for.
    EXPECT_EQ(hs[0]->FontPx, font::kMaxFacePx);
    EXPECT_EQ(hs[0]->W, measure(font::kMaxFacePx, "B"));
}

TEST(LayoutInline, LinksAndSmallPictures) {
    auto cache = ImageCache::NewSync({}, [](const std::string& url) -> base::Result<image::RGBA> {
        // Addresses with ok in them succeed and others fail, so one page can hold both loaded and
        // missing pictures.
        if (url.find("ok") == std::string::npos) return base::Error::New("test: missing");
        return solid(100, 100);
    });
    Laid l = lay(
        R"(<p style="text-align:right"><a href="/l"><img src="ok.png" width="16" height="16"> <img src="ok.png" width="200" height="16"><img src="gone.png" width="8" height="4"> <a href="#top">in</a></a> <a href="#x">here</a></p>)",
        800, 600, cache.get());
    const auto all = spans(*l.doc.Root);
    // Two pictures and two words: the picture 200 pixels wide is too large to count as inline and
    // gives no span.
    ASSERT_EQ(all.size(), 4u);
    ASSERT_TRUE(all[0]->Img);
    EXPECT_EQ(all[0]->X, 0) << "a line that starts with a picture is not aligned";
    EXPECT_EQ(rectOf(*all[0]), (Rect{0, 0, 16, lineH(16)}));
    EXPECT_EQ(all[0]->Href, "/l");
    EXPECT_EQ(all[0]->Img->W(), 16);
    ASSERT_TRUE(all[1]->Img);
    EXPECT_EQ(all[1]->Img->W(), 8);
    EXPECT_EQ(all[1]->Img->H(), 4);
    EXPECT_EQ(all[1]->Img->pix[0], 128) << "a missing picture is a grey block";
    EXPECT_EQ(all[2]->Text, "in");
    // The word inside the inner link carries the outer link's target. The link to #x, with no link
    // around it, leaves its word without a target.
    EXPECT_EQ(all[2]->Href, "/l");
    EXPECT_EQ(all[3]->Text, "here");
    EXPECT_EQ(all[3]->Href, "");

    Laid tall = lay(R"(<p>x<img src="ok.png" width="32" height="32"></p>)", 800, 600, cache.get());
    const auto t = spans(*tall.doc.Root);
    ASSERT_EQ(t.size(), 2u);
    // A picture taller than the text raises the line, so the word beside it reports 32 as well.
    EXPECT_EQ(t[0]->H, 32);
    EXPECT_EQ(t[0]->Y, 0);
}

TEST(LayoutInline, TokensFromText) {
    const css::Style st;
    // A no-break space separates words just like a tab or newline, and leading or trailing space
    // gives no empty word. The stray byte 0xff is not valid UTF-8 and must stay in its word
    // unchanged.
    const Tokens t = internal::tokensFromText(" a\u00a0b\t\n c\xff d  ", &st, "h");
    std::vector<std::string> words;
    for (const auto& tok : t) words.emplace_back(tok.text);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c\xff", "d"}));
    EXPECT_EQ(t[0].href, "h");
    EXPECT_TRUE(internal::wrapInline({}, 0, 0, 100).lines.empty());
}

TEST(LayoutInline, KeptWordWidthsMatchMeasuring) {
    // The same words at two sizes, and again after the size changed back: a width kept for
    // one size must never serve the other.
    css::Style small, large;
    large.FontPx = 32;
    Tokens toks;
    // Gives 20 tokens, five for each change of size. Within a round one word repeats and another
    // differs only in case, so both reuse and a mix-up of similar words would show.
    for (const css::Style* st : {&small, &large, &small, &large}) {
        for (const char* w : {"Wide", "wide", "Wide", "\xe2\x80\x94", "iii"}) {
            toks.push_back(internal::inlineToken{w, st, {}, {}, {}});
        }
    }
    internal::wordWidths kept;
    // The kept widths carry over from the first round to the second, so at 90 pixels the lines are
    // broken with widths that were stored earlier. Wrapping without them is the reference.
    for (int64_t width : {2000, 90}) {
        const internal::Wrapped plain = internal::wrapInline(toks, 3, 5, width);
        const internal::Wrapped cached = internal::wrapInline(toks, 3, 5, width, &kept);
        EXPECT_EQ(cached.height, plain.height);
        ASSERT_EQ(cached.lines.size(), plain.lines.size()) << width;
        for (size_t i = 0; i < plain.lines.size(); i++) {
            ASSERT_EQ(cached.lines[i].Spans.size(), plain.lines[i].Spans.size());
            for (size_t j = 0; j < plain.lines[i].Spans.size(); j++) {
                const Span& a = plain.lines[i].Spans[j];
                const Span& b = cached.lines[i].Spans[j];
                EXPECT_EQ(rectOf(b), rectOf(a)) << a.Text << " " << a.FontPx;
            }
        }
    }
    // Span 0 is Wide at 16 pixels and span 5 the same word at 32, the first of the second round.
    // This makes sure the comparison above isn't met by one width serving both sizes.
    EXPECT_LT(internal::wrapInline(toks, 0, 0, 2000, &kept).lines[0].Spans[0].W,
              internal::wrapInline(toks, 0, 0, 2000, &kept).lines[0].Spans[5].W);
}

TEST(LayoutMedia, PlaceholdersAndSources) {
    Laid l = lay(R"(<video></video><audio></audio>)", 500);
    ASSERT_EQ(l.doc.Root->Children.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const Box& b = *l.doc.Root->Children[i];
        // Video and audio without a source are bars 32 pixels high across the full width, so the
        // second starts at 32. The label sits 4 pixels in and 12 down, at y 12 and 44.
        EXPECT_EQ(rectOf(b), (Rect{0, int64_t(i) * 32, 500, 32}));
        EXPECT_EQ(b.Background, kGrey);
        ASSERT_EQ(b.Lines.size(), 1u);
        const Span& s = b.Lines[0].Spans.at(0);
        EXPECT_EQ(s.Text, i == 0 ? "[video]" : "[audio]");
        EXPECT_EQ(s.X, 4);
        EXPECT_EQ(s.Y, int64_t(i) * 32 + 12);
    }
    struct Case {
        const char* page;
        const char* want;
    };
    // The element's own src wins over source children; otherwise the first source that has a src
    // is taken, skipping one without. An empty src counts as none, and a src on another kind of
    // child is not looked at.
    const Case cases[] = {
        {R"(<video src="a.mp4"><source src="b.mp4"></video>)", "a.mp4"},
        {R"(<video><source><source src="c.mp4"><source src="d.mp4"></video>)", "c.mp4"},
        {R"(<video src=""><p src="x"></p></video>)", ""},
    };
    for (const auto& c : cases) {
        auto root = html::Parse(c.page);
        EXPECT_EQ(internal::videoSrc(*root->Children.at(0)), c.want) << c.page;
    }
}

// Appends n nested elements below `top`, spans and divs mixed; the innermost.
html::Node* chain(html::Node& top, int n) {
    html::Node* at = &top;
    for (int i = 0; i < n; i++) {
        auto d = html::NewElement(i % 3 == 0 ? "span" : "div");
        // Taken before the move, since d is null afterwards. The node itself stays where it is, so
        // the pointer remains good once the parent owns it.
        html::Node* next = d.get();
        at->Children.push_back(std::move(d));
        at = next;
    }
    return at;
}

TEST(LayoutDepth, DeepTreesAreBounded) {
    // Built by hand: the parser would stop at its own depth. Each sheet sends the levels through
    // another path of the engine.
    const char* sheets[] = {
        "",
        "div { display: flex } span { display: grid; grid-template-columns: 1fr 1fr }",
        "div { display: flex; flex-direction: column } span { display: block }",
        "div { position: absolute } span { position: relative; top: 1px }",
        "div { display: grid; grid-template-columns: 10px } span { display: flex }",
    };
    auto cache = ImageCache::NewSync({}, failing());
    for (const char* sheet : sheets) {
        auto root = html::NewElement("#document");
        // Far beyond the 512 levels that are laid out, and deep enough to exhaust the stack if any
        // step went down the whole tree by recursion.
        html::Node* at = chain(*root, 200000);
        auto a = html::NewElement("a");
        a->Attrs["href"] = "/deep";
        a->Children.push_back(html::NewText("deep"));
        at->Children.push_back(std::move(a));
        auto top = html::NewElement("a");
        top->Attrs["href"] = "/top";
        top->Children.push_back(html::NewText("top"));
        root->Children.insert(root->Children.begin(), std::move(top));
        auto style = html::NewElement("style");
        style->Children.push_back(html::NewText(sheet));
        // Inserted at the front after the link was, so the final order is style, link, chain. The
        // link lies near the root and must survive while the one at the chain's end is left out.
        root->Children.insert(root->Children.begin(), std::move(style));

        Document doc = Layout(*root, "", 800, 600, cache.get(), nullptr);
        const auto all = spans(*doc.Root);
        ASSERT_EQ(all.size(), 1u) << "content below the depth bound is not laid out: " << sheet;
        EXPECT_EQ(all[0]->Href, "/top") << sheet;
        EXPECT_EQ(doc.HitTest(all[0]->X + 1, all[0]->Y + 1).Href, "/top") << sheet;
        EXPECT_FALSE(doc.HitTest(790, 590).Found) << sheet;
        // Nothing is compared here: moving the whole box tree must simply return for the deepest
        // tree the engine builds.
        internal::translateBox(*doc.Root, 1, 1);
    }
    // Up to the bound everything is laid out.
    auto shallow = html::NewElement("#document");
    // The document, 510 elements and the text node make 1 + 510 + 1 = 512 levels, exactly the
    // bound, so the leaf must still appear.
    chain(*shallow, kMaxLayoutDepth - 2)->Children.push_back(html::NewText("leaf"));
    Document doc = Layout(*shallow, "", 800, 600, cache.get(), nullptr);
    EXPECT_EQ(spans(*doc.Root).size(), 1u);
}

TEST(LayoutNumbers, ExtremeLengthsStayDefined) {
    // Lengths at css's clamp everywhere: sums stay in range and nothing traps under UBSan.
    Laid l = lay(
        R"html(<div style="display:flex;width:1000000000px;justify-content:space-evenly"><div style="flex-grow:1e308"></div><div style="flex-grow:1e308"></div><div style="width:-1000000000px"></div></div>
<div style="display:grid;grid-template-columns:repeat(100, 1000000000px);grid-gap:1000000000px"><p>x</p><p>y</p></div>
<div style="position:absolute;left:-1000000000px;right:1000000000px;bottom:-1000000000px;margin:1000000000px;padding:1000000000px;border:1000000000px solid red;transform:translate(1000000000px,-1000000000px)"><p style="font-size:100000px;line-height:1000000000px">big words</p></div>
<canvas width="999999999999" height="2"></canvas><img width="32" height="32" src="x"><input>)html",
        1000000000, 1000000000);
    // The real check is that the layout returns without undefined behaviour. Two weights of 1e308
    // add up to more than a double can hold, so the sum becomes infinite; 100 tracks and 99 gaps
    // of 1000000000 come to 199 billion, which overflows 32 bits but fits in 64.
    EXPECT_GT(l.doc.Height, 0);
}

}  // namespace
}  // namespace zelko::layout
