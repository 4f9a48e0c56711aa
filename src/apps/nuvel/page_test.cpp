#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/page.h"
#include "apps/nuvel/internal/screen_testing.h"
#include "apps/nuvel/internal/serve_testing.h"
#include "apps/nuvel/internal/silent_testing.h"
#include "apps/nuvel/internal/tabs.h"
#include "base/json.h"
#include "base/thread_annotations.h"

namespace zelko::nuvel::internal {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using testing::Screen;

constexpr int kW = 718, kH = 473;

// localStorage files in memory, as the file host would keep them.
class memFiles final : public js::StorageFiles {
  public:
    base::Result<std::string> Read(const std::string& path) override {
        base::MutexLock l(mu_);
        reads_++;
        auto it = files_.find(path);
        return it == files_.end() ? std::string() : it->second;
    }
    base::Result<void> Replace(const std::string& path, std::string_view text) override {
        base::MutexLock l(mu_);
        files_[path] = std::string(text);
        return {};
    }
    base::Result<void> Locked(const std::string&,
                              const std::function<base::Result<void>()>& fn) override {
        base::MutexLock l(lock_);
        return fn();
    }
    std::map<std::string, std::string> files() {
        base::MutexLock l(mu_);
        return files_;
    }
    int reads() {
        base::MutexLock l(mu_);
        return reads_;
    }
    // The stored map of a page's origin.
    js::StorageMap storeOf(const std::string& url) {
        js::StorageMap m;
        const auto all = files();
        auto it = all.find(localStoragePath(originOf(url)));
        if (it != all.end()) {
            EXPECT_TRUE(base::json::Unmarshal(it->second, m).ok()) << it->second;
        }
        return m;
    }

  private:
    base::Mutex mu_, lock_;
    std::map<std::string, std::string> files_ GUARDED_BY(mu_);
    int reads_ GUARDED_BY(mu_) = 0;
};

// Every word the page's layout shows, joined by blanks.
std::string pageText(const browserApp& b) {
    std::string out;
    if (!b.doc || !b.doc->Root) return out;
    std::vector<const layout::Box*> stack{b.doc->Root.get()};
    while (!stack.empty()) {
        const layout::Box* box = stack.back();
        stack.pop_back();
        for (const layout::Line& l : box->Lines) {
            for (const layout::Span& sp : l.Spans) out += (out.empty() ? "" : " ") + sp.Text;
        }
        for (auto it = box->Children.rbegin(); it != box->Children.rend(); ++it)
            stack.push_back(it->get());
    }
    return out;
}

// Draws frames as the window would until `done` holds, at most `limit`; every draw must come
// back at once, whatever the page's scripts are doing.
bool drawUntil(browserApp& b, Screen& s, const std::function<bool()>& done,
               base::Duration limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wm::Canvas c = s.canvas();
        const auto start = std::chrono::steady_clock::now();
        drawBrowser(c, b, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a draw waited";
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

class PageScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (server_.Port() == 0) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
    }
    std::unique_ptr<browserApp> open(const std::string& page, bool isPrivate = false) {
        auto b = std::make_unique<browserApp>();
        b->isPrivate = isPrivate;
        b->storageFiles = files_;
        b->navigate(server_.URL(page), Push::Yes);
        return b;
    }
    // Draws until the page is applied and its scripts have run, then once more to take up
    // what they did.
    bool settled(browserApp& b, Screen& s) {
        if (!drawUntil(b, s, [&] { return !b.navPending() && b.scripts() && b.doc; })) return false;
        if (!b.scripts()->waitIdle(20s)) return false;
        wm::Canvas c = s.canvas();
        drawBrowser(c, b, 0);
        return true;
    }

    std::shared_ptr<memFiles> files_ = std::make_shared<memFiles>();
    testing::PageServer server_{{
        {"edit.html",
         "<title>Before</title><p id=a>plain</p>"
         "<script>throw 'first'</script>"
         "<script>document.getElementById('a').textContent = 'scripted';"
         "document.title = 'After'; localStorage.setItem('k', 'v');"
         "throw 'second'</script>"},
        {"spin.html", "<p>still here</p><script>while (true) {}</script>"},
        {"ticks.html",
         "<p id=c>0</p><script>let n = 0; setInterval(() => {"
         "document.getElementById('c').textContent = 'tick' + (++n) }, 5)</script>"},
        {"later.html",
         "<script>document.addEventListener('load', () => localStorage.setItem('late', 'x'));"
         "localStorage.setItem('early', 'y')</script>"},
        {"a.html", "<script>localStorage.setItem('a', '1')</script>"},
        {"b.html", "<script>localStorage.setItem('b', '2')</script>"},
        {"setsession.html",
         "<script>sessionStorage.setItem('s', 'kept'); localStorage.setItem('p', '1')</script>"},
        {"readsession.html",
         "<title>none</title><script>document.title = sessionStorage.getItem('s')</script>"},
        // Drawn a moment after the page shows, through the context its script made; nothing
        // in the tree changes.
        {"canvas.html",
         "<body style=\"margin:0\"><canvas id=c width=40 height=30></canvas><script>"
         "const g = document.getElementById('c').getContext('2d'); g.fillStyle = '#ff0000';"
         "setTimeout(() => g.fillRect(0, 0, 40, 30), 500)</script>"},
    }};
};

TEST_F(PageScripts, ScriptsChangeThePageAndTheLastFailureShows) {
    auto b = open("edit.html");
    Screen s(kW, kH);
    ASSERT_TRUE(drawUntil(*b, s, [&] { return b->title == "After"; }));
    ASSERT_TRUE(drawUntil(*b, s, [&] { return pageText(*b) == "scripted"; }));
    // The first script's failure did not stop the second; the last one's text stays.
    EXPECT_THAT(b->lastScriptErr, HasSubstr("second"));
    EXPECT_EQ(files_->storeOf(b->base), (js::StorageMap{{"k", "v"}}));
    // A new page starts with no failure and without the old page's scripts.
    b->navigate(server_.URL("a.html"), Push::Yes);
    ASSERT_TRUE(drawUntil(*b, s, [&] { return !b->navPending(); }));
    EXPECT_EQ(b->lastScriptErr, "");
}

TEST_F(PageScripts, AnEndlessScriptIsStoppedAndThePageShows) {
    auto b = open("spin.html");
    Screen s(kW, kH);
    ASSERT_TRUE(settled(*b, s));
    ASSERT_TRUE(drawUntil(*b, s, [&] { return pageText(*b) == "still here"; }));
    EXPECT_EQ(b->lastScriptErr, "js: script exceeded step budget");
}

// A script waiting on a server that never answers holds only its own page: the window keeps
// drawing, another browser loads and runs its page meanwhile, and the page can be left and
// dropped at once.
TEST_F(PageScripts, AWaitingScriptCostsOnlyItsOwnPage) {
    testing::SilentServer silent;
    testing::PageServer waits(
        {{"wait.html", "<p>waiting</p><script>(async () => { await fetch('" + silent.URL() +
                           "'); document.title = 'never' })()</script>"}});
    ASSERT_NE(waits.Port(), 0);
    auto stuck = std::make_unique<browserApp>();
    stuck->storageFiles = files_;
    stuck->navigate(waits.URL("wait.html"), Push::Yes);
    Screen s(kW, kH);
    ASSERT_TRUE(drawUntil(*stuck, s, [&] { return !stuck->navPending(); }));
    // Its scripts are busy: the page keeps its layout without them and the draws go on.
    ASSERT_TRUE(drawUntil(
        *stuck, s, [&] { return pageText(*stuck) == "waiting"; }, 5s));
    EXPECT_NE(stuck->title, "never");

    auto other = open("ticks.html");
    Screen s2(kW, kH);
    ASSERT_TRUE(drawUntil(*other, s2, [&] { return pageText(*other) == "tick3"; }));
    for (int i = 0; i < 5; i++) {
        wm::Canvas c = s.canvas();
        const auto start = std::chrono::steady_clock::now();
        drawBrowser(c, *stuck, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    }

    const auto start = std::chrono::steady_clock::now();
    stuck.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// In the tabbed window: one tab's page spins in its timers and waits on a silent server;
// the window keeps drawing at once, the pointer switches tabs, and the other tab loads and
// runs its own page meanwhile.
TEST_F(PageScripts, ABusyTabLeavesTheWindowAndTheOtherTabsResponsive) {
    testing::SilentServer silent;
    testing::PageServer busy({{"busy.html",
                               "<p>busy</p><script>setInterval(() => { for (;;) {} }, 0);"
                               "(async () => { await fetch('" +
                                   silent.URL() + "') })()</script>"}});
    ASSERT_NE(busy.Port(), 0);
    builtNuvel built = buildNuvel();
    nuvelApp& app = *built.app;
    app.activeTab().storageFiles = files_;
    app.activeTab().navigate(busy.URL("busy.html"), Push::Yes);
    Screen s(758, 513);
    auto frame = [&] {
        wm::Canvas c = s.canvas();
        const auto start = std::chrono::steady_clock::now();
        app.draw(c);
        return std::chrono::steady_clock::now() - start;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (app.activeTab().navPending() && std::chrono::steady_clock::now() < deadline) {
        EXPECT_LT(frame(), 1s);
        std::this_thread::sleep_for(5ms);
    }
    for (int i = 0; i < 10; i++) {
        EXPECT_LT(frame(), 200ms);
        std::this_thread::sleep_for(5ms);
    }

    app.newTab(server_.URL("ticks.html"));
    app.activeTab().storageFiles = files_;
    browserApp& other = app.activeTab();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (pageText(other) != "tick3" && std::chrono::steady_clock::now() < until) {
        EXPECT_LT(frame(), 1s);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pageText(other), "tick3");
    // The pointer: a click on the first tab's caption makes it active at once.
    const auto start = std::chrono::steady_clock::now();
    app.click(10, 10);
    EXPECT_LT(frame(), 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(app.active, 0u);
}

TEST_F(PageScripts, TimersRunFrameByFrameWhileThePageWantsThem) {
    auto b = open("ticks.html");
    Screen s(kW, kH);
    ASSERT_TRUE(drawUntil(*b, s, [&] { return pageText(*b) == "tick5"; }));
    EXPECT_TRUE(b->needsRedraw());
    // Without frames the page's timers wait: a background tab runs nothing.
    pageScripts& page = *b->scripts();
    ASSERT_TRUE(page.waitIdle(5s));
    (void)page.take();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(page.take().dirty) << "the page ran without a frame";
    page.requestFrame();
    ASSERT_TRUE(page.waitIdle(5s));
    EXPECT_TRUE(page.take().dirty);
}

// A timer draws on the page's canvas after the page was laid out, and the paints that follow,
// made only when the window asks for them, show it without a new layout: in the single-page
// window and in a tab of the tabbed one.
TEST_F(PageScripts, CanvasDrawingShowsWhenItIsDrawn) {
    constexpr Color kRed = 0xffff0000;
    auto single = open("canvas.html");
    builtNuvel built = buildNuvel();
    nuvelApp& tabbed = *built.app;
    tabbed.activeTab().storageFiles = files_;
    tabbed.activeTab().navigate(server_.URL("canvas.html"), Push::Yes);
    struct Case {
        std::string name;
        browserApp& b;
        std::function<void(wm::Canvas&)> draw;
        std::function<bool()> needsRedraw;
        int chromeTop;
    };
    const std::vector<Case> cases = {
        {"single-page window", *single, [&](wm::Canvas& c) { drawBrowser(c, *single, 0); },
         [&] { return single->needsRedraw(); }, 0},
        {"tab", tabbed.activeTab(), [&](wm::Canvas& c) { tabbed.draw(c); },
         [&] { return tabbed.needsRedraw(); }, kStripH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(758, 513);
        auto paint = [&] {
            wm::Canvas canvas = s.canvas();
            c.draw(canvas);
        };
        // Paints as the window does, when it is asked to, until `done` holds.
        auto paintsUntil = [&](const std::function<bool()>& done) {
            for (auto end = std::chrono::steady_clock::now() + 10s;
                 std::chrono::steady_clock::now() < end;) {
                if (c.needsRedraw()) paint();
                if (done()) return true;
                std::this_thread::sleep_for(5ms);
            }
            return false;
        };
        ASSERT_TRUE(paintsUntil([&] { return !c.b.navPending() && c.b.scripts() && c.b.doc; }));
        ASSERT_TRUE(c.b.scripts()->waitIdle(5s));
        // One more paint takes up what the page's set-up did, before its timer draws.
        paint();
        // The canvas's middle, on the page area 12 pixels in and 26 below the chrome's top.
        const int x = 12 + 20, y = c.chromeTop + 26 + 15;
        ASSERT_NE(s.at(x, y), kRed);
        const layout::Box* laidOut = c.b.doc->Root.get();
        EXPECT_TRUE(paintsUntil([&] { return s.at(x, y) == kRed; }));
        EXPECT_EQ(s.count(12, c.chromeTop + 26, 40, 30, kRed), 40 * 30);
        ASSERT_TRUE(c.b.doc);
        EXPECT_EQ(c.b.doc->Root.get(), laidOut) << "the page was laid out again";
        // With its work done the page asks for no more paints.
        EXPECT_TRUE(paintsUntil([&] { return !c.needsRedraw(); }));
    }
}

// localStorage is written once after the inline scripts and again a moment after later
// changes, so a value stored in a load listener is not lost; leaving the page writes what
// is left.
TEST_F(PageScripts, LaterChangesAreWrittenAMomentAfter) {
    auto b = open("later.html");
    Screen s(kW, kH);
    ASSERT_TRUE(settled(*b, s));
    const std::string url = b->base;
    EXPECT_EQ(files_->storeOf(url)["early"], "y");
    ASSERT_TRUE(drawUntil(
        *b, s, [&] { return files_->storeOf(url).contains("late"); }, 5s));
    EXPECT_EQ(files_->storeOf(url), (js::StorageMap{{"early", "y"}, {"late", "x"}}));
}

// Two pages of one origin open at once keep each other's keys.
TEST_F(PageScripts, PagesOfOneOriginKeepEachOthersKeys) {
    auto a = open("a.html");
    auto b = open("b.html");
    Screen s(kW, kH);
    ASSERT_TRUE(settled(*a, s));
    ASSERT_TRUE(settled(*b, s));
    EXPECT_EQ(files_->storeOf(a->base), (js::StorageMap{{"a", "1"}, {"b", "2"}}));
}

// A private browser reads and writes no file; its sessionStorage lives as long as it does.
TEST_F(PageScripts, APrivateBrowserStoresNothing) {
    auto b = open("setsession.html", true);
    Screen s(kW, kH);
    ASSERT_TRUE(settled(*b, s));
    b->navigate(server_.URL("readsession.html"), Push::Yes);
    ASSERT_TRUE(drawUntil(*b, s, [&] { return b->title == "kept"; }));
    b.reset();
    EXPECT_TRUE(files_->files().empty());
    EXPECT_EQ(files_->reads(), 0);
}

TEST(PageOrigins, SchemeHostAndPortEachMakeAnOrigin) {
    struct row {
        std::string url, origin, path;
    };
    const std::vector<row> rows = {
        {"http://example.com/a", "http://example.com:80",
         "/etc/nuvel/localstorage/http___example.com_80.json"},
        {"https://example.com/a", "https://example.com:443",
         "/etc/nuvel/localstorage/https___example.com_443.json"},
        {"http://Example.COM:8080/x?y", "http://example.com:8080",
         "/etc/nuvel/localstorage/http___example.com_8080.json"},
        {"about:blank", "", ""},
        {"not a url", "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(originOf(r.url), r.origin) << r.url;
        if (!r.origin.empty()) {
            EXPECT_EQ(localStoragePath(r.origin), r.path) << r.url;
        }
    }
}

}  // namespace
}  // namespace zelko::nuvel::internal
