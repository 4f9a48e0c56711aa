// The browser's page pipeline, driven as its window drives it: pages served over loopback by
// python's http.server, navigated to by a browserApp and drawn with drawBrowser on a canvas in
// memory the size of the Vorun window's content (718 × 473).
//
// ScriptedToggle: a page of about 1,000 elements whose script toggles one class on one element
// from a 16 ms interval; the style sheet gives the class a background colour. Frames are drawn
// on a 60 Hz clock for five seconds (ticks missed by a slow frame are dropped, as the window's
// renderer drops them). An item is one frame, timed as the whole drawBrowser call: taking up
// what the scripts did, the relayout when they changed the tree, painting, and asking the
// scripts for the next frame's work. The counters give the frame time's median, 95th
// percentile and maximum, how many frames laid the page out again, and how many showed the
// element's colour change on the canvas.
//
// FirstPaint: a page of about 200 elements with two linked style sheets and four pictures.
// An item is one navigation by a new browser, from navigate() to the end of the first draw
// that paints the page; draws are asked every millisecond meanwhile. Its counters split that
// time into the navigation task's part (the page, its tree and its style sheets) and the
// first draw's (the result taken up, the layout, the paint).
//
// FirstPaintLayout and ScriptedToggleLayout: the same two pages laid out again with
// web::Layout directly, with their style sheets in the sheet map and their pictures already
// decoded: the engine's own relayout cost, beside the figures above.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/screen_testing.h"
#include "apps/nuvel/internal/serve_testing.h"
#include "base/fmt.h"
#include "graphics/image/image.h"
#include "web/web/web.h"

namespace {

using namespace zelko;
using namespace std::chrono_literals;
using nuvel::internal::browserApp;
using nuvel::internal::Push;
using nuvel::testing::Screen;
using Clock = std::chrono::steady_clock;

// The Vorun window's content area, and where drawBrowser puts the page in it.
constexpr int kW = 718, kH = 473;
constexpr int kPageX = 12, kPageY = 26;
// The toggled element's background while it has the class.
constexpr framebuffer::Color kFlagOn = 0xffd02090;
constexpr std::chrono::nanoseconds kFrame{1'000'000'000 / 60};
constexpr int kToggleFrames = 300;  // five seconds at 60 Hz
constexpr int kFirstPaintRuns = 15;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value below which a share `q` of the sorted values lies (nearest rank).
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

int countElements(const html::Node& root) {
    int n = 0;
    std::vector<const html::Node*> stack{&root};
    while (!stack.empty()) {
        const html::Node* p = stack.back();
        stack.pop_back();
        if (p->Type == html::NodeType::Element) n++;
        for (const auto& c : p->Children) {
            if (c) stack.push_back(c.get());
        }
    }
    return n;
}

// Text of made-up words, the same on every run.
class words {
  public:
    explicit words(unsigned seed) : rng_(seed) {}
    std::string operator()(int n) {
        static const char* const syllables[] = {"ka", "lo",  "mi", "ren", "sto", "val", "qu",
                                                "e",  "tor", "an", "di",  "bel", "or",  "us"};
        std::string s;
        for (int i = 0; i < n; i++) {
            if (i > 0) s += ' ';
            for (int k = 1 + static_cast<int>(rng_() % 3); k > 0; k--) s += syllables[rng_() % 14];
        }
        return s;
    }

  private:
    std::mt19937 rng_;
};

// Rules by tag and class for both pages' sections.
std::string sectionRules() {
    std::string css =
        "body { font-size: 15px; line-height: 20px; color: #222 }\n"
        "header { background: #eef; padding: 6px }\n"
        "nav ul { display: flex; flex-wrap: wrap; margin: 0; padding: 0 }\n"
        "nav li { margin-right: 10px; list-style: none }\n"
        "h1 { font-size: 26px } h2 { font-size: 20px; border-bottom: 1px solid #ccc }\n"
        "section { margin: 12px 0; padding: 4px 8px }\n"
        "p { margin: 6px 0 } p a { color: #2255aa } em { color: #664400 }\n"
        "ul.list li { padding-left: 4px }\n"
        ".row { display: flex; justify-content: space-between }\n"
        ".row span { padding: 2px 6px; border: 1px solid #ddd; border-radius: 3px }\n";
    for (int i = 0; i < 10; i++)
        css += base::Sprintf(".k%d h2 { color: #%02x3355 }\n", i, 40 + 20 * i);
    return css;
}

// The sections of a page: `budget` elements or a few more.
std::string sections(words& text, int budget) {
    std::string h;
    int used = 0;
    for (int s = 0; used < budget; s++) {
        h += base::Sprintf("<section class=k%d><h2>%s</h2>", s % 10, text(3));
        for (int p = 0; p < 3; p++) {
            h += base::Sprintf("<p>%s <a href=/s%d>%s</a> <em>%s</em> %s</p>", text(14), s, text(2),
                               text(2), text(10));
        }
        h += "<ul class=list>";
        for (int i = 0; i < 6; i++) h += base::Sprintf("<li>%s</li>", text(4));
        h += "</ul><div class=row>";
        for (int i = 0; i < 3; i++) h += base::Sprintf("<span>%s</span>", text(2));
        h += "</div></section>";
        used += 22;
    }
    return h;
}

// The toggling page: the element first, over the page's whole width, then the sections.
std::string togglePage() {
    words text(1000);
    std::string h =
        "<!doctype html><html><head><title>toggle</title>"
        "<link rel=stylesheet href=toggle.css></head><body style=\"margin:0\">"
        "<div id=flag>flag</div><header><h1>Toggle</h1><nav><ul>";
    for (int i = 0; i < 20; i++) h += base::Sprintf("<li><a href=/n%d>%s</a></li>", i, text(1));
    h += "</ul></nav></header><main>" + sections(text, 940) + "</main>";
    h += "<script>const flag = document.getElementById('flag');"
         "setInterval(() => flag.classList.toggle('on'), 16);</script></body></html>";
    return h;
}

std::string toggleSheet() {
    return sectionRules() + "#flag { height: 30px; padding: 5px }\n.on { background: #d02090 }\n";
}

// The first-paint page: two sheets, four pictures, sections.
std::string firstPage() {
    words text(200);
    std::string h =
        "<!doctype html><html><head><title>first</title>"
        "<link rel=stylesheet href=a.css><link rel=stylesheet href=b.css></head><body>"
        "<header><h1>First paint</h1></header><div class=row>";
    for (int i = 0; i < 4; i++)
        h += base::Sprintf("<img src=pic%d.png width=160 height=120 alt=\"picture %d\">", i, i);
    h += "</div><main>" + sections(text, 170) + "</main><footer>";
    for (int i = 0; i < 10; i++) h += base::Sprintf("<a href=/f%d>%s</a> ", i, text(1));
    h += "</footer></body></html>";
    return h;
}

std::string secondSheet() {
    std::string css = "img { border: 2px solid #888; margin: 4px }\n";
    for (int i = 0; i < 30; i++)
        css +=
            base::Sprintf("section:nth-child(%d) p { color: #%06x }\n", i + 1, 0x101010 * (i % 9));
    return css;
}

// A 160 × 120 gradient, a little different for each n.
std::string picture(int n) {
    image::RGBA img = image::RGBA::New(160, 120);
    for (int y = 0; y < 120; y++) {
        for (int x = 0; x < 160; x++) {
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(x + 40 * n);
            p[1] = static_cast<uint8_t>(2 * y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    }
    auto png = image::EncodePNG(img);
    return png.ok() ? std::move(png).release_value() : std::string();
}

std::map<std::string, std::string> files() {
    std::map<std::string, std::string> f{{"toggle.html", togglePage()},
                                         {"toggle.css", toggleSheet()},
                                         {"first.html", firstPage()},
                                         {"a.css", sectionRules()},
                                         {"b.css", secondSheet()}};
    for (int i = 0; i < 4; i++) f[base::Sprintf("pic%d.png", i)] = picture(i);
    return f;
}

nuvel::testing::PageServer& server() {
    static nuvel::testing::PageServer s(files());
    return s;
}

void draw(browserApp& b, Screen& s) {
    wm::Canvas c = s.canvas();
    nuvel::internal::drawBrowser(c, b, 0);
}

void BM_ScriptedToggle(benchmark::State& state) {
    if (server().Port() == 0) {
        state.SkipWithError("python3 is not installed: no HTTP peer");
        return;
    }
    browserApp b;
    b.navigate(server().URL("toggle.html"), Push::Yes);
    Screen s(kW, kH);
    // The page applied and its scripts set up.
    const auto deadline = Clock::now() + 20s;
    while (b.navPending() || !b.scripts() || !b.doc) {
        if (Clock::now() > deadline) {
            state.SkipWithError("the page did not load within 20 s");
            return;
        }
        draw(b, s);
        std::this_thread::sleep_for(5ms);
    }
    if (!b.scripts()->waitIdle(20s)) {
        state.SkipWithError("the page's scripts did not set up within 20 s");
        return;
    }
    const int elements = b.domRoot ? countElements(*b.domRoot) : 0;

    // The flag's middle, away from its text.
    const int fx = kPageX + 300, fy = kPageY + 20;
    // A second of frames first, which must show the flag both ways.
    Clock::time_point next = Clock::now();
    bool seenOn = false, seenOff = false;
    for (int i = 0; i < 60; i++) {
        std::this_thread::sleep_until(next);
        next += kFrame;
        draw(b, s);
        (s.at(fx, fy) == kFlagOn ? seenOn : seenOff) = true;
    }
    if (!seenOn || !seenOff) {
        state.SkipWithError(
            base::Sprintf("the flag did not toggle: last seen %#x", s.at(fx, fy)).c_str());
        return;
    }

    std::vector<double> frames, relayoutFrames, quietFrames;
    int changed = 0, dropped = 0;
    framebuffer::Color shown = s.at(fx, fy);
    next = Clock::now() + kFrame;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        const layout::Box* before = b.doc && b.doc->Root ? b.doc->Root.get() : nullptr;
        const auto t0 = Clock::now();
        draw(b, s);
        const auto took = Clock::now() - t0;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        frames.push_back(ms(took));
        // A new layout is a new root box, made while the old one still lived.
        const bool relaid = b.doc && b.doc->Root && b.doc->Root.get() != before;
        (relaid ? relayoutFrames : quietFrames).push_back(ms(took));
        const framebuffer::Color now = s.at(fx, fy);
        changed += now != shown;
        shown = now;
        next += kFrame;
        for (; next <= Clock::now(); next += kFrame) dropped++;
    }
    state.counters["elements"] = elements;
    state.counters["p50_ms"] = quantile(frames, 0.5);
    state.counters["p95_ms"] = quantile(frames, 0.95);
    state.counters["max_ms"] = quantile(frames, 1);
    state.counters["changed_frames"] = changed;
    state.counters["relayouts"] = static_cast<double>(relayoutFrames.size());
    state.counters["relayout_p50_ms"] = quantile(relayoutFrames, 0.5);
    state.counters["quiet_p50_ms"] = quantile(quietFrames, 0.5);
    state.counters["dropped_ticks"] = dropped;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptedToggle)
    ->Iterations(kToggleFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstPaint(benchmark::State& state) {
    if (server().Port() == 0) {
        state.SkipWithError("python3 is not installed: no HTTP peer");
        return;
    }
    const std::string url = server().URL("first.html");
    std::vector<double> total, loading, firstDraw;
    int elements = 0;
    for (auto _ : state) {
        Screen s(kW, kH);
        auto b = std::make_unique<browserApp>();
        const auto t0 = Clock::now();
        b->navigate(url, Push::Yes);
        std::optional<Clock::time_point> ready;
        const auto deadline = t0 + 20s;
        for (;;) {
            if (!ready) {
                base::MutexLock l(b->nav->navMu);
                if (b->nav->navDone) ready = Clock::now();
            }
            const auto d0 = Clock::now();
            draw(*b, s);
            const auto d1 = Clock::now();
            if (b->doc && b->doc->Root) {
                if (!ready) ready = d0;
                total.push_back(ms(d1 - t0));
                loading.push_back(ms(*ready - t0));
                firstDraw.push_back(ms(d1 - d0));
                state.SetIterationTime(std::chrono::duration<double>(d1 - t0).count());
                break;
            }
            if (d1 > deadline) {
                state.SkipWithError("the page did not paint within 20 s");
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        if (b->domRoot) elements = countElements(*b->domRoot);
        b.reset();
        // The pictures the page queued are still being fetched: let them go before the next
        // run.
        std::this_thread::sleep_for(100ms);
    }
    state.counters["elements"] = elements;
    state.counters["median_ms"] = quantile(total, 0.5);
    state.counters["min_ms"] = quantile(total, 0);
    state.counters["max_ms"] = quantile(total, 1);
    state.counters["loading_ms"] = quantile(loading, 0.5);
    state.counters["first_draw_ms"] = quantile(firstDraw, 0.5);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirstPaint)
    ->Iterations(kFirstPaintRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// web::Layout of a served page at the width and height the browser lays it out at, after one
// layout that fetched its sheets and pictures.
void relayout(benchmark::State& state, const char* page) {
    if (server().Port() == 0) {
        state.SkipWithError("python3 is not installed: no HTTP peer");
        return;
    }
    const std::string url = server().URL(page);
    auto got = web::Do("GET", url, {}, "");
    if (!got.ok()) {
        state.SkipWithError(got.error().Message().c_str());
        return;
    }
    html::NodePtr root = web::Parse(got.value().Body);
    auto images = layout::ImageCache::NewSync(fetch::Origin{url});
    layout::SheetMap sheets;
    const int64_t width = kW - 16, height = kH - 40;
    layout::Document first = web::Layout(*root, url, width, height, images.get(), &sheets);
    benchmark::DoNotOptimize(first.Root);
    for (auto _ : state) {
        layout::Document doc = web::Layout(*root, url, width, height, images.get(), &sheets);
        benchmark::DoNotOptimize(doc.Root);
    }
    state.counters["elements"] = countElements(*root);
    state.counters["sheets"] = static_cast<double>(sheets.size());
}

void BM_FirstPaintLayout(benchmark::State& state) {
    relayout(state, "first.html");
}
BENCHMARK(BM_FirstPaintLayout)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_ScriptedToggleLayout(benchmark::State& state) {
    relayout(state, "toggle.html");
}
BENCHMARK(BM_ScriptedToggleLayout)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
