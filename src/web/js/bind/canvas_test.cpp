#include "web/js/bind/canvas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/image/image.h"
#include "web/html/node.h"
#include "web/js/js_testing.h"
#include "web/js/lib.h"
#include "web/js/vm.h"
#include "web/layout/layout.h"

namespace zelko::js::bind {
namespace {

// A stand-in for the page's element objects: the node, and "getContext" wired to the entry
// point the element binding calls.
class fakeElement final : public PropObject {
  public:
    fakeElement(VM& vm, html::NodePtr n, bool& dirty) : vm_(vm), n_(std::move(n)), dirty_(dirty) {}

    std::pair<Value, bool> GetProp(std::string_view name) override {
        if (name != "getContext") return {Value(), false};
        VM* vm = &vm_;
        html::NodePtr n = n_;
        bool* dirty = &dirty_;
        return {Value(NewNative(vm_.heap(),
                                [vm, n, dirty](Args args) {
                                    return getContext(*vm, n, args, *dirty, nodeOf);
                                })),
                true};
    }
    bool SetProp(std::string_view, Value) override { return false; }

    static html::NodePtr nodeOf(const Value& v) {
        auto* e = dynamic_cast<fakeElement*>(v.as<PropObject>());
        return e ? e->n_ : nullptr;
    }

  private:
    VM& vm_;
    html::NodePtr n_;
    bool& dirty_;
};

// One page: a VM and the elements a test names as globals.
class page {
  public:
    // A new element bound to the global `name`.
    html::NodePtr add(std::string_view name, std::string tag,
                      std::map<std::string, std::string> attrs = {}) {
        html::NodePtr n = html::NewElement(std::move(tag));
        n->Attrs = std::move(attrs);
        vm.global().set(name, Value(vm.heap().New<fakeElement>(vm, n, dirty)));
        return n;
    }
    // A canvas of w by h bound to `name`, with a context bound to `ctxName`.
    html::NodePtr canvas(std::string_view name, std::string_view ctxName, int w, int h) {
        html::NodePtr n =
            add(name, "canvas", {{"width", std::to_string(w)}, {"height", std::to_string(h)}});
        EXPECT_EQ(run(std::string(ctxName) + " = " + std::string(name) + ".getContext('2d'); 0"),
                  "=0");
        return n;
    }
    std::string run(std::string_view src) { return testing::runOn(vm, src); }

    VM vm;
    bool dirty = false;
};

// A pixel as "rrggbbaa"; "none" without pixels, "out" outside them.
std::string px(const html::Node& n, int x, int y) {
    if (!n.CanvasBuf) return "none";
    const image::RGBA& img = *n.CanvasBuf;
    if (!img.bounds.Contains(x, y)) return "out";
    const uint8_t* p = img.At(x, y);
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
    return buf;
}

constexpr const char* kClear = "00000000";
constexpr const char* kRed = "ff0000ff";
constexpr const char* kBlue = "0000ffff";
constexpr const char* kLime = "00ff00ff";

struct probe {
    int x, y;
    const char* want;
};
struct drawCase {
    const char* script;  // runs with `x` the context of an 8 by 8 canvas
    std::vector<probe> probes;
};

void runDrawTable(const std::vector<drawCase>& cases, int w = 8, int h = 8) {
    for (const drawCase& c : cases) {
        page p;
        html::NodePtr n = p.canvas("cv", "x", w, h);
        EXPECT_EQ(p.run(std::string(c.script) + "; 0"), "=0") << c.script;
        for (const probe& pr : c.probes) {
            EXPECT_EQ(px(*n, pr.x, pr.y), pr.want) << c.script << " at " << pr.x << "," << pr.y;
        }
    }
}

TEST(CanvasGetContext, OnlyCanvasAnd2d) {
    struct tc {
        const char* tag;
        const char* call;
        const char* want;
    } cases[] = {
        {"canvas", "e.getContext('2d')", "=[object Object]"},
        {"canvas", "e.getContext('2d', {alpha: false})", "=[object Object]"},
        {"canvas", "e.getContext('2D')", "=undefined"},
        {"canvas", "e.getContext('webgl')", "=undefined"},
        {"canvas", "e.getContext()", "=undefined"},
        {"div", "e.getContext('2d')", "=undefined"},
        {"img", "e.getContext('2d')", "=undefined"},
    };
    for (const tc& c : cases) {
        page p;
        html::NodePtr n = p.add("e", c.tag);
        EXPECT_EQ(p.run(c.call), c.want) << c.tag << " " << c.call;
        const bool made = std::string_view(c.want) != "=undefined";
        // A context sets the page's dirty flag and makes blank pixels at the canvas's size.
        EXPECT_EQ(p.dirty, made) << c.tag << " " << c.call;
        if (made) {
            ASSERT_TRUE(n->CanvasBuf);
            EXPECT_EQ(n->CanvasBuf->W(), 300);
            EXPECT_EQ(n->CanvasBuf->H(), 150);
            EXPECT_EQ(px(*n, 299, 149), kClear);
        } else {
            EXPECT_FALSE(n->CanvasBuf);
        }
    }
}

TEST(CanvasGetContext, KeepsPixelsItFinds) {
    page p;
    html::NodePtr n = p.add("e", "canvas", {{"width", "4"}});
    // Layout may have made pixels of another size; the context draws on those.
    n->CanvasBuf = std::make_shared<image::RGBA>(image::RGBA::New(2, 2));
    const image::RGBA* was = n->CanvasBuf.get();
    EXPECT_EQ(p.run("x = e.getContext('2d'); x.fillRect(0, 0, 10, 10); 0"), "=0");
    EXPECT_EQ(n->CanvasBuf.get(), was);
    EXPECT_EQ(px(*n, 1, 1), "000000ff");
}

TEST(CanvasContext, StylesAndMembers) {
    page p;
    p.add("e", "canvas");
    struct tc {
        const char* src;
        const char* want;
    } cases[] = {
        {"a = e.getContext('2d'); b = e.getContext('2d'); a === b", "=false"},
        {"a.fillStyle + ' ' + a.strokeStyle", "=#000000 #000000"},
        {"a.fillStyle = 'red'; b.fillStyle", "=#000000"},
        {"a.fillStyle", "=red"},
        {"a.strokeStyle = 'not a colour'; a.strokeStyle", "=not a colour"},
        {"a.fillStyle = 5; typeof a.fillStyle + ' ' + a.fillStyle", "=string 5"},
        {"typeof a.fillRect", "=function"},
        {"a.fillRect(0, 0, 1, 1)", "=undefined"},
        {"a.lineWidth", "=undefined"},
        {"a.getImageData", "=undefined"},
        {"a.font = '10px x'; a.font", "=undefined"},
        {"a.fillText", "=undefined"},
    };
    for (const tc& c : cases) EXPECT_EQ(p.run(c.src), c.want) << c.src;
}

TEST(CanvasDraw, Rectangles) {
    runDrawTable({
        {"x.fillStyle = 'red'; x.fillRect(1, 1, 2, 2)",
         {{1, 1, kRed}, {2, 2, kRed}, {3, 3, kClear}, {0, 1, kClear}, {1, 3, kClear}}},
        {"x.fillStyle = '#0f0'; x.fillRect(0, 0, 1, 1)", {{0, 0, kLime}}},
        {"x.fillStyle = '  LIME '; x.fillRect(0, 0, 1, 1)", {{0, 0, kLime}}},
        {"x.fillStyle = '#00ff00'; x.fillRect(0, 0, 1, 1)", {{0, 0, kLime}}},
        // Fewer than four arguments, an empty size or a text that is no colour draw nothing.
        {"x.fillRect(0, 0, 8)", {{0, 0, kClear}}},
        {"x.fillRect(4, 4, -2, 2); x.fillRect(4, 4, 2, 0)", {{3, 4, kClear}, {4, 4, kClear}}},
        {"x.fillStyle = 'reddish'; x.fillRect(0, 0, 8, 8)", {{0, 0, kClear}}},
        {"x.fillStyle = '#12345'; x.fillRect(0, 0, 8, 8)", {{0, 0, kClear}}},
        // Fractions truncate toward zero.
        {"x.fillRect(1.9, 1.9, 1.9, 1.9)", {{1, 1, "000000ff"}, {2, 2, kClear}}},
        // Clipped at the canvas.
        {"x.fillStyle = 'red'; x.fillRect(-5, -5, 7, 7); x.fillRect(6, 6, 100, 100)",
         {{0, 0, kRed}, {1, 1, kRed}, {2, 2, kClear}, {7, 7, kRed}, {6, 7, kRed}}},
        // Transparent composites to no change; an opaque colour replaces.
        {"x.fillStyle = 'red'; x.fillRect(0, 0, 8, 8); x.fillStyle = 'transparent';"
         "x.fillRect(0, 0, 8, 8); x.fillStyle = 'blue'; x.fillRect(0, 0, 1, 1)",
         {{0, 0, kBlue}, {5, 5, kRed}}},
        {"x.strokeStyle = 'blue'; x.strokeRect(1, 1, 4, 3)",
         {{1, 1, kBlue},
          {4, 1, kBlue},
          {1, 3, kBlue},
          {4, 3, kBlue},
          {2, 3, kBlue},
          {1, 2, kBlue},
          {2, 2, kClear},
          {3, 2, kClear},
          {5, 1, kClear},
          {1, 4, kClear}}},
        {"x.strokeStyle = 'nope'; x.strokeRect(0, 0, 8, 8)", {{0, 0, kClear}}},
        {"x.strokeRect(0, 0, 8)", {{0, 0, kClear}}},
        {"x.fillStyle = 'red'; x.fillRect(0, 0, 8, 8); x.clearRect(2, 2, 2, 2)",
         {{2, 2, kClear}, {3, 3, kClear}, {1, 1, kRed}, {4, 4, kRed}, {4, 2, kRed}}},
        // clearRect needs no colour, but all four arguments.
        {"x.fillRect(0, 0, 8, 8); x.fillStyle = 'nope'; x.clearRect(-10, -10, 12, 12);"
         "x.clearRect(5, 5, 1)",
         {{0, 0, kClear}, {1, 1, kClear}, {2, 2, "000000ff"}, {5, 5, "000000ff"}}},
    });
}

TEST(CanvasDraw, Paths) {
    runDrawTable(
        {
            // moveTo does not start a new piece: three segments, the middle one from (20, 10)
            // to (10, 20).
            {"x.moveTo(10, 10); x.lineTo(20, 10); x.moveTo(10, 20); x.lineTo(20, 20);"
             "x.stroke()",
             {{10, 10, "000000ff"},
              {15, 10, "000000ff"},
              {20, 10, "000000ff"},
              {15, 15, "000000ff"},
              {10, 20, "000000ff"},
              {20, 20, "000000ff"},
              {12, 15, kClear},
              {15, 19, kClear}}},
            // Without enough arguments the point is (0, 0).
            {"x.moveTo(5, 5); x.lineTo(3); x.stroke()",
             {{5, 5, "000000ff"}, {3, 3, "000000ff"}, {0, 0, "000000ff"}, {1, 0, kClear}}},
            {"x.moveTo(); x.lineTo(0, 4); x.stroke()", {{0, 0, "000000ff"}, {0, 4, "000000ff"}}},
            {"x.strokeStyle = 'red'; x.moveTo(0, 0); x.lineTo(4, 0); x.closePath(); x.stroke()",
             {{0, 0, kRed}, {2, 0, kRed}, {4, 0, kRed}, {5, 0, kClear}}},
            // Two points fill nothing; a single point strokes nothing.
            {"x.moveTo(0, 0); x.lineTo(9, 9); x.fill()", {{0, 0, kClear}, {4, 4, kClear}}},
            {"x.moveTo(3, 3); x.stroke()", {{3, 3, kClear}}},
            // The triangle is closed for fill whatever closePath says; fill keeps the path, so
            // the stroke that follows draws over its edges.
            {"x.fillStyle = 'red'; x.strokeStyle = 'blue'; x.moveTo(0, 0); x.lineTo(8, 0);"
             "x.lineTo(0, 8); x.fill(); x.stroke()",
             {{2, 2, kRed}, {0, 0, kBlue}, {4, 0, kBlue}, {6, 2, kBlue}, {0, 4, kRed}}},
            {"x.moveTo(0, 0); x.lineTo(8, 0); x.lineTo(0, 8); x.beginPath(); x.stroke(); x.fill()",
             {{0, 0, kClear}, {2, 2, kClear}}},
            // beginPath resets closed too.
            {"x.moveTo(0, 0); x.lineTo(8, 8); x.closePath(); x.beginPath(); x.moveTo(0, 4);"
             "x.lineTo(4, 4); x.lineTo(4, 0); x.stroke()",
             {{4, 4, "000000ff"}, {2, 2, kClear}}},
            // A closed stroke of three points joins the last to the first.
            {"x.moveTo(0, 0); x.lineTo(6, 0); x.lineTo(6, 6); x.closePath(); x.stroke()",
             {{3, 3, "000000ff"}, {6, 3, "000000ff"}}},
            {"x.moveTo(0, 0); x.lineTo(6, 0); x.lineTo(6, 6); x.stroke()",
             {{3, 3, kClear}, {6, 3, "000000ff"}}},
            // Stroking sets the pixels: transparent erases them. Filling composites: no change.
            {"x.fillStyle = 'red'; x.fillRect(0, 0, 32, 32); x.strokeStyle = 'transparent';"
             "x.moveTo(0, 0); x.lineTo(7, 0); x.stroke(); x.fillStyle = 'transparent';"
             "x.beginPath(); x.moveTo(0, 2); x.lineTo(8, 2); x.lineTo(8, 8); x.fill()",
             {{3, 0, kClear}, {7, 0, kClear}, {3, 1, kRed}, {7, 5, kRed}}},
            {"x.strokeStyle = 'purple-ish'; x.moveTo(0, 0); x.lineTo(7, 0); x.stroke();"
             "x.fillStyle = ''; x.lineTo(7, 7); x.fill()",
             {{3, 0, kClear}, {6, 2, kClear}}},
        },
        32, 32);
}

TEST(CanvasDraw, ArcIsA24SidedFigure) {
    runDrawTable(
        {
            {"x.beginPath(); x.arc(50, 50, 10, 0, Math.PI * 2); x.fill()",
             {{40, 50, "000000ff"},
              {60, 50, "000000ff"},
              {50, 50, "000000ff"},
              {39, 50, kClear},
              {61, 50, kClear},
              {50, 39, kClear},
              {50, 61, kClear}}},
            // The radius keeps its fraction: 10.9 × cos 0 truncates to 10, but the centre
            // truncates first.
            {"x.arc(50.9, 50.9, 10.9); x.stroke()",
             {{60, 50, "000000ff"}, {40, 50, "000000ff"}, {50, 60, "000000ff"}, {61, 50, kClear}}},
            // The path joins the circle: a line from the earlier point to (60, 50).
            {"x.moveTo(60, 90); x.arc(50, 50, 10); x.stroke()",
             {{60, 70, "000000ff"}, {60, 89, "000000ff"}}},
            {"x.arc(50, 50); x.moveTo(0, 0); x.stroke()", {{0, 0, kClear}, {60, 50, kClear}}},
        },
        100, 100);

    // The angle and direction arguments make no difference.
    std::vector<uint8_t> pictures[2];
    const char* scripts[2] = {"x.arc(20, 20, 9); x.fill()",
                              "x.arc(20, 20, 9, 1, 2, true); x.fill()"};
    for (int i = 0; i < 2; ++i) {
        page p;
        html::NodePtr n = p.canvas("cv", "x", 40, 40);
        EXPECT_EQ(p.run(scripts[i]), "=undefined");
        pictures[i] = n->CanvasBuf->pix;
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST(CanvasDraw, Images) {
    page p;
    html::NodePtr dst = p.canvas("d", "x", 8, 8);
    html::NodePtr src = p.canvas("s", "y", 4, 4);
    html::NodePtr unused = p.add("u", "canvas", {{"width", "4"}, {"height", "4"}});
    p.add("im", "img");
    ASSERT_EQ(p.run("y.fillStyle = 'red'; y.fillRect(0, 0, 2, 2); x.fillStyle = 'blue';"
                    "x.fillRect(0, 0, 8, 1); 0"),
              "=0");
    // Half-covered red over opaque blue.
    uint8_t* half = src->CanvasBuf->At(3, 1);
    half[0] = 0x80, half[1] = 0, half[2] = 0, half[3] = 0x80;

    struct tc {
        const char* script;
        std::vector<probe> probes;
    } cases[] = {
        // Nothing without three arguments, from a non-canvas, or from a canvas without pixels.
        {"x.drawImage(s, 0)", {{0, 1, kClear}}},
        {"x.drawImage(im, 0, 0); x.drawImage(u, 0, 0); x.drawImage(5, 0, 0);"
         "x.drawImage(x, 0, 0); x.drawImage({}, 0, 0)",
         {{0, 1, kClear}, {0, 0, kBlue}}},
        // The whole source at (x, y), composited: transparent source pixels change nothing.
        {"x.drawImage(s, 3, -1, 1, 1)",
         {{3, 0, kRed},
          {4, 0, kRed},
          {5, 0, kBlue},
          {2, 0, kBlue},
          {3, 1, kClear},
          {6, 0, "80007fff"}}},
        {"x.drawImage(s, 6, 6)", {{6, 6, kRed}, {7, 7, kRed}}},
        {"x.drawImage(s, 1e300, -Infinity); x.drawImage(s, NaN, NaN)", {{0, 2, kClear}}},
        // The source may be the canvas itself: it is read as it was before the call.
        {"y.clearRect(0, 0, 4, 4); y.fillStyle = 'red'; y.fillRect(0, 0, 1, 4);"
         "y.drawImage(s, 1, 1)",
         {}},
    };
    for (const tc& c : cases) {
        EXPECT_EQ(p.run(std::string(c.script) + "; 0"), "=0") << c.script;
        for (const probe& pr : c.probes) {
            EXPECT_EQ(px(*dst, pr.x, pr.y), pr.want) << c.script << " at " << pr.x << "," << pr.y;
        }
    }
    EXPECT_FALSE(unused->CanvasBuf);
    EXPECT_EQ(px(*src, 0, 0), kRed);
    EXPECT_EQ(px(*src, 1, 0), kClear);
    EXPECT_EQ(px(*src, 1, 1), kRed);
    EXPECT_EQ(px(*src, 1, 3), kRed);
    EXPECT_EQ(px(*src, 2, 2), kClear);
    EXPECT_EQ(px(*src, 2, 3), kClear);
}

TEST(CanvasDraw, ResizedCanvasGetsFreshPixels) {
    page p;
    html::NodePtr n = p.canvas("cv", "x", 8, 8);
    ASSERT_EQ(p.run("x.fillRect(0, 0, 8, 8); 0"), "=0");
    // What the element binding does on a write of "width".
    n->Attrs["width"] = "16";
    n->CanvasBuf = nullptr;
    ASSERT_EQ(p.run("x.fillStyle = 'red'; x.fillRect(10, 0, 1, 1); 0"), "=0");
    ASSERT_TRUE(n->CanvasBuf);
    EXPECT_EQ(n->CanvasBuf->W(), 16);
    EXPECT_EQ(n->CanvasBuf->H(), 8);
    EXPECT_EQ(px(*n, 10, 0), kRed);
    EXPECT_EQ(px(*n, 0, 0), kClear);
    // A colour that is no colour makes no pixels.
    n->CanvasBuf = nullptr;
    ASSERT_EQ(p.run("x.fillStyle = 'nope'; x.fillRect(0, 0, 1, 1); 0"), "=0");
    EXPECT_FALSE(n->CanvasBuf);
}

// Hostile sizes and coordinates: every call ends promptly and draws what lies on the canvas.
TEST(CanvasLimits, SizesAndCoordinates) {
    {
        // Above the pixel limit a canvas gets no pixels; its context draws nothing.
        for (auto [w, h] : {std::pair{"8193", "1"}, {"8192", "2049"}, {"100000", "100000"}}) {
            page p;
            html::NodePtr n = p.add("e", "canvas", {{"width", w}, {"height", h}});
            EXPECT_EQ(p.run("x = e.getContext('2d'); x.fillRect(0, 0, 9, 9); x.moveTo(0, 0);"
                            "x.lineTo(5, 5); x.stroke(); typeof x"),
                      "=object");
            EXPECT_TRUE(p.dirty);
            EXPECT_FALSE(n->CanvasBuf) << w << "x" << h;
        }
        page p;
        html::NodePtr n = p.add("e", "canvas", {{"width", "8192"}, {"height", "2048"}});
        EXPECT_EQ(p.run("e.getContext('2d'); 0"), "=0");
        ASSERT_TRUE(n->CanvasBuf);
        EXPECT_EQ(n->CanvasBuf->W(), 8192);
    }
    const auto start = std::chrono::steady_clock::now();
    runDrawTable({
        {"x.fillRect(-1e18, -1e18, 2e18, 2e18)", {{0, 0, "000000ff"}, {7, 7, "000000ff"}}},
        {"x.fillRect(-Infinity, 0, Infinity, 8); x.fillRect(NaN, NaN, 8, 8);"
         "x.fillRect(0, 0, NaN, 8); x.strokeRect(1e300, 1e300, 1e300, 1e300);"
         "x.strokeRect(-1e300, -1e300, 1e300, 1e300); x.clearRect(-1e300, 0, Infinity, 1)",
         {{0, 0, kClear}, {4, 4, kClear}}},
        {"x.strokeRect(-1e18, 2, 2e18, 3)",
         {{3, 2, "000000ff"}, {3, 4, "000000ff"}, {3, 3, kClear}}},
        {"x.moveTo(-1e15, 3); x.lineTo(1e15, 3); x.moveTo(1e300, -1e300); x.lineTo(NaN, 1);"
         "x.lineTo(-Infinity, Infinity); x.stroke()",
         {{4, 3, "000000ff"}, {0, 3, "000000ff"}, {7, 3, "000000ff"}}},
        {"x.moveTo(-3e9, -3e9); x.lineTo(3e9, -3e9); x.lineTo(3e9, 3e9); x.lineTo(-3e9, 3e9);"
         "x.fill()",
         {{0, 0, "000000ff"}, {7, 7, "000000ff"}}},
        {"x.arc(4, 4, 1e308); x.arc(4, 4, NaN); x.arc(4, 4, -Infinity); x.arc(1e300, 4, 3);"
         "x.stroke(); x.fill()",
         {}},
        // The path keeps its first points when a script adds too many.
        {"x.moveTo(0, 0); x.lineTo(7, 0); for (let i = 0; i < 40000; i++) x.lineTo(7, 0);"
         "x.lineTo(0, 7); x.stroke()",
         {{3, 0, "000000ff"}, {0, 7, kClear}}},
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A context kept only by a method read from it stays usable; one in a dropped cycle is freed.
TEST(CanvasContext, LivesAsLongAsTheScriptKeepsIt) {
    page p;
    html::NodePtr n = p.canvas("cv", "x", 4, 4);
    EXPECT_EQ(p.run("f = x.fillRect; x = undefined; 0"), "=0");
    p.vm.heap().Collect();
    EXPECT_EQ(p.run("f(0, 0, 1, 1); 0"), "=0");
    EXPECT_EQ(px(*n, 0, 0), "000000ff");
    const size_t before = p.vm.heap().Live();
    EXPECT_EQ(p.run("(function () { let o = {c: cv.getContext('2d')}; o.f = o.c.fillRect;"
                    "o.self = o; })(); 0"),
              "=0");
    p.vm.heap().Collect();
    EXPECT_LE(p.vm.heap().Live(), before);
}

}  // namespace
}  // namespace zelko::js::bind
