#include "apps/nuvel/internal/tabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/fsio.h"
#include "apps/nuvel/nuvel.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/utf8.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"
#include "web/fetch/fetch.h"
#include "web/html/node.h"

namespace zelko::nuvel::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The Nuvel window's content area.
constexpr int kW = 758, kH = 513;
// Addresses that never leave the machine: a loopback port nothing listens on.
const std::string kNowhere = "http://127.0.0.1:9/";

constexpr framebuffer::Color kUntouched = 0xff202020;

// A canvas over an FB in memory, and a reader of the texts drawn on it.
class TextScreen {
  public:
    TextScreen(int w, int h) : fb_(framebuffer::FB::NewOffscreen(w, h)), w_(w), h_(h) {
        fb_->Clear(kUntouched);
    }
    wm::Canvas canvas() { return wm::Canvas(fb_.get(), 0, 0, w_, h_); }
    framebuffer::Color at(int x, int y) const { return colourOf(fb_->ToRGBA(), x, y); }

    // Whether (x, y) shows exactly `text` in `col`: the pixels of that colour in its cells
    // and in the cell after it are those the text alone gives.
    ::testing::AssertionResult shows(int x, int y, std::string_view text, Color col) const {
        const int cells = static_cast<int>(base::utf8::RuneCount(text)) + 1;
        auto ref = framebuffer::FB::NewOffscreen(w_, h_);
        ref->Clear(kUntouched);
        wm::Canvas rc(ref.get(), 0, 0, w_, h_);
        rc.Text(x, y, text, col, 1);
        const image::RGBA want = ref->ToRGBA(), got = fb_->ToRGBA();
        for (int yy = y; yy < y + 8 && yy < h_; ++yy) {
            for (int xx = x; xx < x + 8 * cells && xx < w_; ++xx) {
                if ((colourOf(want, xx, yy) == col) != (colourOf(got, xx, yy) == col)) {
                    return ::testing::AssertionFailure() << base::Sprintf(
                               "%q is not shown at (%d, %d): pixel (%d, %d)", text, x, y, xx, yy);
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

  private:
    static framebuffer::Color colourOf(const image::RGBA& img, int x, int y) {
        const uint8_t* p = img.At(x, y);
        return 0xff000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[2]};
    }

    std::unique_ptr<framebuffer::FB> fb_;
    int w_, h_;
};

input::Event press(uint16_t code, int32_t value = 1) {
    return {input::kEvKey, code, value};
}
constexpr uint16_t kEsc = 1, kEnter = 28, kUp = 103, kDown = 108, kA = 30;

// An HTML page as the navigation hands it over.
navResult pageResult(const std::string& url, const std::string& body,
                     const std::string& contentType = "text/html") {
    fetch::Response r;
    r.Status = 200;
    auto h = std::make_shared<fetch::HeaderMap>();
    (*h)["Content-Type"] = {contentType};
    r.Header = std::move(h);
    r.Body = body;
    r.FinalURL = url;
    navResult n;
    n.url = url;
    n.push = Push::Yes;
    n.resp = std::move(r);
    return n;
}

// The file host every test of the browser's files reads and writes, as a fresh system has
// it: the browser makes its folders on first write. It reaches the host through the
// desktop's service caller.
class NuvelFiles : public ::testing::Test {
  protected:
    void SetUp() override { deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_)); }
    void TearDown() override { deskenv::SetSvc(nullptr); }

    std::optional<std::string> file(std::string_view path) {
        std::optional<std::string> got;
        auto r = host_->ScanFile(path, [&](std::string_view b) { got = std::string(b); });
        if (!r.ok()) return std::nullopt;
        return got;
    }
    // A file from an earlier run, with the folder that run made for it.
    void put(std::string_view path, std::string_view content) {
        ASSERT_TRUE(host_->EnsureDir(path.substr(0, path.rfind('/'))).ok());
        ASSERT_TRUE(host_->EnsureFile(path, content).ok());
    }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
};

// An app with n tabs named by their addresses "t0", "t1", … (none loading), the last active.
std::unique_ptr<nuvelApp> appWithTabs(size_t n) {
    auto app = std::make_unique<nuvelApp>();
    for (size_t i = 1; i < n; ++i) app->newTab(kHomeAddress);
    for (size_t i = 0; i < n; ++i) app->tabs[i].b->url = base::Sprintf("t%d", i);
    return app;
}

TEST(NuvelGeometry, TabAndPanelWidths) {
    struct Case {
        int width;
        size_t tabs;
        int want;
    };
    for (const Case& c : std::vector<Case>{{760, 1, 160},
                                           {760, 4, 160},
                                           {760, 5, 130},
                                           {760, 12, 60},
                                           {760, 13, 60},
                                           {100, 1, 60},
                                           {0, 1, 60}}) {
        EXPECT_EQ(tabWidth(c.width, c.tabs), c.want) << c.width << " " << c.tabs;
    }
    for (const auto& [width, want] :
         std::vector<std::pair<int, int>>{{760, 240}, {534, 240}, {400, 180}, {10, 4}, {0, 0}}) {
        EXPECT_EQ(nuvelPanelWidth(width), want) << width;
    }
}

// Twelve tabs of 60 pixels overrun the right-hand buttons: "+" and "P" after the last tab
// win over the panel buttons, the star over the last tab.
TEST(NuvelTabStrip, ButtonsBeforeTheTabs) {
    struct Case {
        int x;
        size_t tabs;
        bool lastPrivate;
        Panel panel;
        size_t bookmarks;
        size_t active;
    };
    const std::vector<Case> cases = {
        {730, 13, false, Panel::None, 0, 12},  // "+" over the list button
        {745, 13, true, Panel::None, 0, 12},   // "P" over the DOM button
        {710, 12, false, Panel::None, 1, 11},  // the star over tab 11's close button
        {100, 12, false, Panel::None, 0, 1},   // tab 1
        {110, 11, false, Panel::None, 0, 10},  // tab 1's close button
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto app = appWithTabs(12);
        app->lastWidth = 760;
        app->activeTab().base = kNowhere + "page";
        app->click(c.x, 5);
        EXPECT_EQ(app->tabs.size(), c.tabs);
        EXPECT_EQ(app->tabs.back().b->isPrivate, c.lastPrivate);
        EXPECT_EQ(app->panel, c.panel);
        EXPECT_EQ(app->bookmarks.size(), c.bookmarks);
        EXPECT_EQ(app->active, c.active);
    }
}

TEST(NuvelTabStrip, PanelButtonsToggle) {
    nuvelApp app;
    app.lastWidth = 760;
    struct Step {
        int x;
        Panel want;
    };
    for (const Step& s : std::vector<Step>{{720, Panel::List},
                                           {720, Panel::None},
                                           {750, Panel::DOM},
                                           {720, Panel::List},
                                           {750, Panel::DOM},
                                           {750, Panel::None}}) {
        app.click(s.x, 3);
        EXPECT_EQ(app.panel, s.want) << s.x;
    }
    EXPECT_EQ(app.tabs.size(), 1u);
}

TEST(NuvelTabs, Closing) {
    struct Case {
        std::string name;
        size_t tabs, active, close;
        std::string wantActive;
        size_t wantTabs;
    };
    const std::vector<Case> cases = {
        {"the last, active", 3, 2, 2, "t1", 2},
        {"left of the last, active", 3, 2, 0, "t2", 2},
        {"left of the active", 3, 1, 0, "t1", 2},
        {"right of the active", 3, 0, 2, "t0", 2},
        {"the active in the middle", 3, 1, 1, "t2", 2},
        {"out of range", 3, 1, 3, "t1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = appWithTabs(c.tabs);
        app->lastWidth = 760;
        // Made active by a click, as the user would.
        app->click(static_cast<int>(c.active) * 160 + 10, 5);
        ASSERT_EQ(app->active, c.active);
        app->closeTab(c.close);
        EXPECT_EQ(app->tabs.size(), c.wantTabs);
        EXPECT_EQ(app->activeTab().url, c.wantActive);
    }

    // The close button of the last tab, which is active, activates its left neighbour.
    auto app = appWithTabs(3);
    app->lastWidth = 760;
    app->click(3 * 160 - 1, 5);
    EXPECT_EQ(app->tabs.size(), 2u);
    EXPECT_EQ(app->activeTab().url, "t1");
    // One pixel before the close button makes the tab active instead.
    app->click(160 - 15, 5);
    EXPECT_EQ(app->tabs.size(), 2u);
    EXPECT_EQ(app->activeTab().url, "t0");

    // The last tab gives way to a fresh home tab.
    nuvelApp one;
    one.newPrivateTab();
    one.closeTab(0);
    one.closeTab(0);
    ASSERT_EQ(one.tabs.size(), 1u);
    EXPECT_EQ(one.active, 0u);
    EXPECT_EQ(one.activeTab().url, kHomeAddress);
    EXPECT_FALSE(one.activeTab().isPrivate);
    EXPECT_EQ(one.activeTab().session, one.session);
}

TEST(NuvelTabs, PrivateTabsHaveTheirOwnSession) {
    nuvelApp app;
    app.newTab(kHomeAddress);
    app.newPrivateTab();
    ASSERT_EQ(app.tabs.size(), 3u);
    EXPECT_EQ(app.tabs[0].b->session, app.session);
    EXPECT_EQ(app.tabs[1].b->session, app.session);
    const browserApp& p = *app.tabs[2].b;
    EXPECT_TRUE(p.isPrivate);
    EXPECT_NE(p.session, nullptr);
    EXPECT_NE(p.session, app.session);
    EXPECT_FALSE(p.onNavigate);
    EXPECT_EQ(p.url, kHomeAddress);
    EXPECT_EQ(p.status, "type a URL and press Enter");
    EXPECT_EQ(app.active, 2u);
}

TEST(NuvelTabs, Captions) {
    struct Case {
        std::string title, base, url, want;
    };
    const std::vector<Case> cases = {
        {"Page", "https://a/x", "https://a/x", "Page"},
        {"", "https://a.b/x", "typed", "a.b/x"},
        {"", "", "http://x/y", "x/y"},
        {"", "", "https://http://y", "y"},
        {"", "", "ftp://z", "ftp://z"},
        {"", "", "xhttps://q", "xhttps://q"},
    };
    for (const Case& c : cases) {
        browserApp b;
        b.title = c.title;
        b.base = c.base;
        b.url = c.url;
        EXPECT_EQ(tabLabel(b), c.want) << c.url;
    }

    // Drawn: 160-pixel tabs hold 18 characters; longer captions are cut with "…"; the
    // active one is bright, the others dim; a private one starts with "P ".
    nuvelApp app;
    app.activeTab().title = "A very long page title here";
    app.newTab(kHomeAddress);
    app.activeTab().title = "Short";
    app.newPrivateTab();
    TextScreen s(kW, kH);
    wm::Canvas c = s.canvas();
    app.drawTabStrip(c, kW);
    EXPECT_TRUE(s.shows(4, 7, "A very long page …", kDim));
    EXPECT_TRUE(s.shows(164, 7, "Short", kDim));
    EXPECT_TRUE(s.shows(324, 7, "P about:blank", kText));
    EXPECT_EQ(s.at(330, 2), kPrivateField);
    EXPECT_EQ(s.at(170, 2), kBar);
    EXPECT_EQ(s.at(159, 2), kSeparator);
    EXPECT_TRUE(s.shows(487, 7, "+", kDim));
    EXPECT_TRUE(s.shows(508, 7, "P", kPrivateButton));
    EXPECT_TRUE(s.shows(kW - 60, 7, "*", kDim));
    EXPECT_TRUE(s.shows(kW - 15, 7, "D", kDim));
}

// Bookmarks first, then history newest first, each URL once, at most eight.
class NuvelSuggestions : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.bookmarks = {{kNowhere + "ex/b1", "Bookmarked", ""},
                          {kNowhere + "q", "EXTRA", ""},
                          {kNowhere + "zzz", "nothing", ""}};
        for (int i = 0; i < 10; ++i)
            app_.history.push_back({kNowhere + base::Sprintf("ex/h%d", i), "", ""});
        app_.history.push_back({kNowhere + "ex/b1", "", ""});
        app_.updateSuggestions("  eX ");
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const nuvelSuggestion& s : app_.suggestions) out.push_back(s.URL);
        return out;
    }
    nuvelApp app_;
};

TEST_F(NuvelSuggestions, Listed) {
    EXPECT_TRUE(app_.suggestOpen);
    EXPECT_EQ(app_.suggestIdx, -1);
    EXPECT_THAT(urls(), ElementsAre(kNowhere + "ex/b1", kNowhere + "q", kNowhere + "ex/h9",
                                    kNowhere + "ex/h8", kNowhere + "ex/h7", kNowhere + "ex/h6",
                                    kNowhere + "ex/h5", kNowhere + "ex/h4"));
    EXPECT_EQ(app_.suggestions[1].Title, "EXTRA");

    app_.updateSuggestions("h3");
    EXPECT_THAT(urls(), ElementsAre(kNowhere + "ex/h3"));
    for (const std::string text : {"   ", "", "no such thing"}) {
        app_.updateSuggestions(text);
        EXPECT_FALSE(app_.suggestOpen) << text;
        EXPECT_TRUE(app_.suggestions.empty()) << text;
    }
}

TEST_F(NuvelSuggestions, Keys) {
    browserApp& tab = app_.activeTab();
    struct Step {
        uint16_t code;
        bool taken;
        int idx;
        bool open;
    };
    const std::vector<Step> steps = {
        {kUp, true, 7, true},    {kUp, true, 6, true},      {kDown, true, 7, true},
        {kDown, true, 0, true},  {kUp, true, 7, true},      {kA, false, 7, true},
        {kEsc, true, -1, false}, {kDown, false, -1, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        EXPECT_EQ(app_.handleSuggestKey(tab, press(s.code)), s.taken);
        EXPECT_EQ(app_.suggestIdx, s.idx);
        EXPECT_EQ(app_.suggestOpen, s.open);
    }

    // Enter with no row selected closes the list and leaves the key to the address bar.
    app_.updateSuggestions("ex");
    EXPECT_FALSE(app_.handleSuggestKey(tab, press(kEnter)));
    EXPECT_FALSE(app_.suggestOpen);
    EXPECT_FALSE(tab.navPending());

    // Enter on a row goes there and moves the focus to the page.
    app_.updateSuggestions("ex");
    EXPECT_TRUE(app_.handleSuggestKey(tab, press(kDown)));
    EXPECT_TRUE(app_.handleSuggestKey(tab, press(kDown)));
    EXPECT_TRUE(app_.handleSuggestKey(tab, press(kEnter)));
    EXPECT_EQ(tab.url, kNowhere + "q");
    EXPECT_EQ(tab.status, "loading " + kNowhere + "q …");
    EXPECT_EQ(tab.focus, 1);
    EXPECT_FALSE(app_.suggestOpen);
    EXPECT_EQ(app_.suggestIdx, -1);
}

TEST_F(NuvelSuggestions, KeysThroughTheWindow) {
    // A panel open: Esc closes it and nothing else.
    app_.panel = Panel::List;
    app_.onKey(press(kEsc));
    EXPECT_EQ(app_.panel, Panel::None);
    EXPECT_TRUE(app_.suggestOpen);
    // A release is not the list's: the list follows the address bar's text.
    app_.activeTab().url = "h2";
    app_.onKey(press(kUp, 0));
    EXPECT_EQ(app_.suggestIdx, -1);
    ASSERT_EQ(app_.suggestions.size(), 1u);
    EXPECT_EQ(app_.suggestions[0].URL, kNowhere + "ex/h2");
    // A repeat is.
    app_.onKey(press(kUp, 2));
    EXPECT_EQ(app_.suggestIdx, 0);
    // With the focus on the page the list closes.
    app_.activeTab().focus = 1;
    app_.onKey(press(kA));
    EXPECT_FALSE(app_.suggestOpen);
}

// Esc is the window's while the suggestion list, a panel or the active tab's find or form
// bar is open; with none of them, the window manager closes the window with it.
TEST_F(NuvelSuggestions, EscIsTheWindowsWhileSomethingIsOpen) {
    browserApp& tab = app_.activeTab();
    const struct {
        const char* what;
        std::function<void()> open;  // none: the fixture's list
    } cases[] = {
        {"suggestions", nullptr},
        {"panel", [this] { app_.panel = Panel::List; }},
        {"find bar", [&tab] { tab.openFind(); }},
        {"form bar", [&tab] { tab.focus = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.open) c.open();
        EXPECT_TRUE(app_.wantsEscape());
        app_.onKey(press(kEsc));
        EXPECT_FALSE(app_.wantsEscape());
        tab.url = "no such thing";  // the list stays closed after the keys
    }
}

TEST_F(NuvelSuggestions, DrawnAndClicked) {
    app_.suggestIdx = 1;
    TextScreen s(kW, kH);
    wm::Canvas c = s.canvas();
    app_.draw(c);
    // Rows from y 44, 12 high, across the tab's area.
    EXPECT_EQ(s.at(3, 44), kField);
    EXPECT_EQ(s.at(3, 56), kAccent);
    EXPECT_EQ(s.at(kW - 1, 67), kAccent);
    EXPECT_TRUE(s.shows(8, 46, "Bookmarked · " + kNowhere + "ex/b1", kText));
    EXPECT_TRUE(s.shows(8, 58, "EXTRA · " + kNowhere + "q", kSelectedText));
    EXPECT_TRUE(s.shows(8, 70, kNowhere + "ex/h9", kText));
    EXPECT_EQ(s.at(3, 44 + 12 * 8), kSeparator);

    // A click just below the list reaches the page; one on row 2 commits it.
    EXPECT_EQ(app_.routeClick(100, 44 + 12 * 8).area, ClickArea::Page);
    app_.click(100, 44 + 12 * 2 + 11);
    EXPECT_EQ(app_.activeTab().url, kNowhere + "ex/h9");
    EXPECT_EQ(app_.activeTab().focus, 1);
    EXPECT_FALSE(app_.suggestOpen);
}

TEST(NuvelClicks, ThePanelMovesThePage) {
    nuvelApp app;
    app.lastWidth = 760;
    app.activeTab().focus = 1;
    struct Case {
        Panel panel;
        int x, y;
        ClickArea area;
        int wantX, wantY;
    };
    const std::vector<Case> cases = {
        {Panel::None, 300, 100, ClickArea::Page, 300, 78},
        {Panel::List, 300, 100, ClickArea::Page, 60, 78},
        {Panel::List, 239, 100, ClickArea::ListPanel, 239, 78},
        {Panel::List, 240, 22, ClickArea::Page, 0, 0},
        {Panel::DOM, 100, 100, ClickArea::DOMPane, 100, 78},
        {Panel::List, 100, 21, ClickArea::TabStrip, 100, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(base::Sprintf("%d,%d", c.x, c.y));
        app.panel = c.panel;
        const clickRoute r = app.routeClick(c.x, c.y);
        EXPECT_EQ(r.area, c.area);
        EXPECT_EQ(r.x, c.wantX);
        EXPECT_EQ(r.y, c.wantY);
    }
}

TEST(NuvelDOMPane, Drawn) {
    // #document > html > (body > ("hi", p > "x"), div)
    html::NodePtr root = html::NewElement("#document");
    html::NodePtr htmlEl = html::NewElement("html");
    html::NodePtr body = html::NewElement("body");
    html::NodePtr p = html::NewElement("p");
    p->Children.push_back(html::NewText("x"));
    body->Children.push_back(html::NewText("hi"));
    body->Children.push_back(p);
    htmlEl->Children.push_back(body);
    htmlEl->Children.push_back(html::NewElement("div"));
    root->Children.push_back(htmlEl);

    nuvelApp app;
    app.panel = Panel::DOM;
    app.activeTab().domRoot = root;
    TextScreen s(kW, kH);
    wm::Canvas c = s.canvas();
    app.draw(c);
    // The pane's own coordinates start at (0, 22).
    EXPECT_TRUE(s.shows(8, 30, "DOM", kAccent));
    EXPECT_TRUE(s.shows(8, 44, "<#document>", kText));
    EXPECT_TRUE(s.shows(8, 56, "  <html>", kText));
    EXPECT_TRUE(s.shows(8, 68, "    <body>", kText));
    EXPECT_TRUE(s.shows(8, 80, "      <p>", kText));
    EXPECT_TRUE(s.shows(8, 92, "    <div>", kText));
    EXPECT_TRUE(s.shows(8, 112, "Last script error", kAccent));
    EXPECT_TRUE(s.shows(8, 126, "(none)", kDim));
    EXPECT_EQ(s.at(239, 200), kSeparator);
    EXPECT_TRUE(s.shows(kW - 15, 7, "D", kAccent));

    // Without a page.
    app.activeTab().domRoot = nullptr;
    TextScreen empty(kW, kH);
    wm::Canvas ec = empty.canvas();
    app.draw(ec);
    EXPECT_TRUE(empty.shows(8, 44, "(no page)", kDim));
    EXPECT_TRUE(empty.shows(8, 64, "Last script error", kAccent));
}

// A tree far deeper than any stack: the rows stop at the pane's bottom, cut to its columns.
TEST(NuvelDOMPane, AVeryDeepTree) {
    html::NodePtr root = html::NewElement("#document");
    html::Node* n = root.get();
    for (int i = 0; i < 200000; ++i) {
        n->Children.push_back(html::NewElement("div"));
        n = n->Children.back().get();
    }
    TextScreen s(120, 100);
    wm::Canvas c = s.canvas();
    // 13 columns; rows at 22, 34, … while they start at or above 92.
    EXPECT_EQ(drawDOMNode(c, *root, 0, 8, 22, 100, 13), 22 + 12 * 6);
    EXPECT_TRUE(s.shows(8, 22, "<#document>", kText));
    EXPECT_TRUE(s.shows(8, 82, "          <d…", kText));
    // Deeper than the row is wide: blanks and the mark.
    TextScreen deeper(120, 100);
    wm::Canvas dc = deeper.canvas();
    EXPECT_EQ(drawDOMNode(dc, *root->Children[0], 50, 8, 22, 40, 5), 34);
    EXPECT_TRUE(deeper.shows(8, 22, "    …", kText));
}

TEST_F(NuvelFiles, ListPanel) {
    nuvelApp app;
    app.bookmarks = {{kNowhere + "b", "Bee", ""}};
    app.history = {{kNowhere + "h0", "", ""}, {kNowhere + "h1", "One", ""}};
    put(kDownloadList, R"([{"name":"a.pdf","path":"/home/user/Downloads/a.pdf","ok":true},)"
                       R"({"name":"b.zip","path":"/home/user/Downloads/b.zip","ok":false}])");
    app.panel = Panel::List;
    TextScreen s(kW, kH);
    wm::Canvas c = s.canvas();
    app.draw(c);
    // The panel's rows, 22 below the strip; each cut to (240 − 16) / 8 = 28 characters.
    const int top = 22;
    EXPECT_TRUE(s.shows(8, top + 8, "Bookmarks", kAccent));
    EXPECT_TRUE(s.shows(8, top + 22, "Bee · http://127.0.0.1:9/b", kText));
    EXPECT_TRUE(s.shows(8, top + 42, "History", kAccent));
    EXPECT_TRUE(s.shows(8, top + 56, "One · http://127.0.0.1:9/h1", kText));
    EXPECT_TRUE(s.shows(8, top + 68, "http://127.0.0.1:9/h0", kText));
    EXPECT_TRUE(s.shows(8, top + 88, "Downloads", kAccent));
    EXPECT_TRUE(s.shows(8, top + 102, "b.zip (failed)", kText));
    EXPECT_TRUE(s.shows(8, top + 114, "a.pdf", kText));
    EXPECT_EQ(s.at(239, 300), kSeparator);
    EXPECT_TRUE(s.shows(kW - 38, 7, "▤", kAccent));
    // The tab is drawn beside the panel.
    EXPECT_EQ(s.at(240, 30), kBar);

    struct Row {
        int y;
        std::optional<std::string> text;
        bool download;
    };
    const std::vector<Row> rows = {
        {21, std::nullopt, false},
        {22, kNowhere + "b", false},
        {33, kNowhere + "b", false},
        {34, std::nullopt, false},
        {56, kNowhere + "h1", false},
        {68, kNowhere + "h0", false},
        {80, std::nullopt, false},
        {102, "/home/user/Downloads/b.zip", true},
        {114, "/home/user/Downloads/a.pdf", true},
        {126, std::nullopt, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.y);
        const std::optional<panelTarget> got = app.panelRowURL(r.y);
        ASSERT_EQ(got.has_value(), r.text.has_value());
        if (!got) continue;
        EXPECT_EQ(got->text, *r.text);
        EXPECT_EQ(got->download, r.download);
    }

    // A download row shows its path; a history row goes there.
    app.click(100, top + 102);
    EXPECT_EQ(app.activeTab().status, "/home/user/Downloads/b.zip");
    app.click(100, top + 68);
    EXPECT_EQ(app.activeTab().status, "loading " + kNowhere + "h0 …");

    // The download list is read anew at every draw.
    nuvelFsWriteText(kDownloadList,
                     R"([{"name":"c.txt","path":"/home/user/Downloads/c.txt","ok":true}])");
    TextScreen again(kW, kH);
    wm::Canvas ac = again.canvas();
    app.draw(ac);
    EXPECT_TRUE(again.shows(8, top + 102, "c.txt", kText));
    EXPECT_EQ(app.panelRowURL(114), std::nullopt);
}

TEST_F(NuvelFiles, EmptyListPanelAndItsBottom) {
    nuvelApp app;
    app.panel = Panel::List;
    TextScreen s(kW, kH);
    wm::Canvas c = s.canvas();
    app.draw(c);
    EXPECT_TRUE(s.shows(8, 44, "(none — click * to add)", kDim));
    EXPECT_TRUE(s.shows(8, 64, "History", kAccent));
    EXPECT_TRUE(s.shows(8, 78, "(empty)", kDim));
    EXPECT_TRUE(s.shows(8, 98, "Downloads", kAccent));
    EXPECT_TRUE(s.shows(8, 112, "(empty)", kDim));
    EXPECT_EQ(app.panelRowURL(22), std::nullopt);

    // A panel 60 high: rows start while at or above 52; the rest are neither drawn nor hit.
    for (int i = 0; i < 5; ++i)
        app.bookmarks.push_back({kNowhere + base::Sprintf("%d", i), "", ""});
    TextScreen low(300, 22 + 60);
    wm::Canvas lc = low.canvas();
    app.draw(lc);
    // 135 pixels wide: 14 columns.
    EXPECT_TRUE(low.shows(8, 22 + 46, "http://127.0.…", kText));
    EXPECT_EQ(app.panelRowURL(50)->text, kNowhere + "2");
    EXPECT_EQ(app.panelRowURL(58), std::nullopt);
}

TEST_F(NuvelFiles, TheFileRoutines) {
    // Compact JSON, an empty title left out.
    const std::vector<nuvelBookmark> marks = {{"http://a/", "", "2026-01-02 03:04:05"},
                                              {"http://b/<x>", "B", "t"}};
    nuvelFsWrite(kBookmarksFile, marks);
    EXPECT_EQ(file(kBookmarksFile),
              R"([{"url":"http://a/","addedAt":"2026-01-02 03:04:05"},)"
              R"({"url":"http://b/\u003cx\u003e","title":"B","addedAt":"t"}])");
    std::vector<nuvelBookmark> back;
    nuvelFsRead(kBookmarksFile, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].URL, "http://b/<x>");
    EXPECT_EQ(back[1].Title, "B");

    // What cannot be read leaves the target as it was.
    const std::vector<nuvelHistoryEntry> kept = {{"http://kept/", "", ""}};
    const std::vector<std::pair<std::string, std::optional<std::string>>> unreadable = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"not JSON", "{nope"},
        {"the wrong shape", R"([{"url":"http://x/"},{"url":5}])"},
        {"not a list", R"({"url":"http://x/"})"},
    };
    for (size_t i = 0; i < unreadable.size(); ++i) {
        const auto& [name, content] = unreadable[i];
        SCOPED_TRACE(name);
        const std::string path = base::Sprintf("/etc/nuvel/case%d.json", i);
        if (content) put(path, *content);
        std::vector<nuvelHistoryEntry> target = kept;
        nuvelFsRead(path, target);
        ASSERT_EQ(target.size(), 1u);
        EXPECT_EQ(target[0].URL, "http://kept/");
    }

    // A write the host refuses is silent: here the path is a folder.
    ASSERT_TRUE(host_->EnsureDir("/home/user/Downloads").ok());
    nuvelFsWrite("/home/user/Downloads", marks);
    EXPECT_EQ(file("/home/user/Downloads"), std::nullopt);
}

// The system keeps no folder for the browsers' settings: the first write makes it, so that
// bookmarks and page storage are not silently lost on a fresh system.
TEST(NuvelFilesFresh, TheFirstWriteMakesTheSettingsFolder) {
    std::unique_ptr<svc::FsHost> host = svc::NewFsHost();
    deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host));
    nuvelFsWrite(kBookmarksFile, std::vector<nuvelBookmark>{{"http://a/", "", "t"}});
    nuvelFsWriteText("/etc/nuvel/localstorage/http___a_80.json", "{}");
    std::vector<nuvelBookmark> back;
    nuvelFsRead(kBookmarksFile, back);
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(nuvelFsReadText("/etc/nuvel/localstorage/http___a_80.json"), "{}");
    deskenv::SetSvc(nullptr);
}

TEST(NuvelFilesWithoutService, WorkInMemory) {
    deskenv::SetSvc(nullptr);
    std::vector<nuvelBookmark> target = {{"http://kept/", "", ""}};
    nuvelFsRead(kBookmarksFile, target);
    EXPECT_EQ(target.size(), 1u);
    nuvelFsWrite(kBookmarksFile, target);
    nuvelApp app;
    app.activeTab().base = kNowhere;
    app.toggleBookmark();
    app.recordHistory(kNowhere, "");
    EXPECT_EQ(app.bookmarks.size(), 1u);
    EXPECT_EQ(app.history.size(), 1u);
}

TEST_F(NuvelFiles, BookmarksToggle) {
    put(kBookmarksFile, R"([{"url":"http://first/","addedAt":"x"}])");
    nuvelApp app;
    ASSERT_EQ(app.bookmarks.size(), 1u);
    const std::string before = *file(kBookmarksFile);
    app.activeTab().base = kNowhere + "page";
    app.activeTab().title = "Page";
    EXPECT_FALSE(app.currentIsBookmarked());

    app.toggleBookmark();
    EXPECT_TRUE(app.currentIsBookmarked());
    ASSERT_EQ(app.bookmarks.size(), 2u);
    EXPECT_EQ(app.bookmarks[1].URL, kNowhere + "page");
    EXPECT_EQ(app.bookmarks[1].Title, "Page");
    EXPECT_THAT(app.bookmarks[1].AddedAt,
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_THAT(*file(kBookmarksFile),
                MatchesRegex(R"(\[\{"url":"http://first/","addedAt":"x"\},)"
                             R"(\{"url":"http://127.0.0.1:9/page","title":"Page",)"
                             R"("addedAt":"[-0-9: ]+"\}\])"));
    TextScreen s(kW, kH);
    wm::Canvas c = s.canvas();
    app.drawTabStrip(c, kW);
    EXPECT_TRUE(s.shows(kW - 60, 7, "*", kStarred));

    app.toggleBookmark();
    EXPECT_FALSE(app.currentIsBookmarked());
    ASSERT_EQ(app.bookmarks.size(), 1u);
    EXPECT_EQ(app.bookmarks[0].URL, "http://first/");
    EXPECT_EQ(*file(kBookmarksFile), before);

    // Before the first page there is nothing to bookmark.
    app.newTab(kHomeAddress);
    app.toggleBookmark();
    EXPECT_EQ(app.bookmarks.size(), 1u);
}

TEST_F(NuvelFiles, HistoryKeepsTheNewestTwoHundred) {
    nuvelApp app;
    for (int i = 0; i < 201; ++i) app.recordHistory(kNowhere + base::Sprintf("%d", i), "");
    app.recordHistory("", "ignored");
    ASSERT_EQ(app.history.size(), 200u);
    EXPECT_EQ(app.history.front().URL, kNowhere + "1");
    EXPECT_EQ(app.history.back().URL, kNowhere + "200");
    std::vector<nuvelHistoryEntry> stored;
    nuvelFsRead(kHistoryFile, stored);
    ASSERT_EQ(stored.size(), 200u);
    EXPECT_EQ(stored.front().URL, kNowhere + "1");

    // A new window reads it back.
    nuvelApp next;
    EXPECT_EQ(next.history.size(), 200u);
}

TEST_F(NuvelFiles, VisitsAreRecordedRepeatsIncluded) {
    nuvelApp app;
    browserApp& tab = app.activeTab();
    tab.applyNav(pageResult(kNowhere + "a", "<title>Ay</title><p>a</p>"));
    tab.applyNav(pageResult(kNowhere + "a", "<title>Ay</title><p>a</p>"));
    tab.applyNav(pageResult(kNowhere + "b", "<p>no title</p>"));
    ASSERT_EQ(app.history.size(), 3u);
    EXPECT_EQ(app.history[0].URL, kNowhere + "a");
    EXPECT_EQ(app.history[0].Title, "Ay");
    EXPECT_EQ(app.history[1].URL, kNowhere + "a");
    EXPECT_EQ(app.history[2].Title, "");
    EXPECT_THAT(*file(kHistoryFile), MatchesRegex(R"(\[\{"url":"http://127.0.0.1:9/a",)"
                                                  R"("title":"Ay","visitedAt":"[-0-9: ]+"\},.*)"));
    EXPECT_EQ(tabLabel(tab), "127.0.0.1:9/b");
}

// A private tab writes nothing to disk but the files it downloads.
TEST_F(NuvelFiles, APrivateTabRecordsNothing) {
    nuvelApp app;
    app.newPrivateTab();
    browserApp& tab = app.activeTab();
    tab.applyNav(pageResult(kNowhere + "secret", "<title>Secret</title>"));
    EXPECT_EQ(tab.title, "Secret");
    EXPECT_TRUE(app.history.empty());
    EXPECT_EQ(file(kHistoryFile), std::nullopt);

    tab.applyNav(pageResult(kNowhere + "f.bin", "bytes", "application/octet-stream"));
    EXPECT_EQ(tab.status, "Downloaded: f.bin");
    EXPECT_EQ(file("/home/user/Downloads/f.bin"), "bytes");
    EXPECT_EQ(file(kDownloadList), std::nullopt);
}

TEST_F(NuvelFiles, TheWindow) {
    put(kBookmarksFile, R"([{"url":"http://first/","addedAt":"x"}])");
    builtNuvel built = buildNuvel();
    wm::Window& w = *built.win;
    nuvelApp& app = *built.app;
    EXPECT_EQ(base::Sprintf("%s %d,%d %dx%d", w.Title, w.X, w.Y, w.W, w.H), "Nuvel 48,30 760x540");
    EXPECT_TRUE(w.Animated);
    EXPECT_TRUE(w.Buffered);
    ASSERT_EQ(app.tabs.size(), 1u);
    EXPECT_EQ(app.activeTab().url, kHomeAddress);
    EXPECT_EQ(app.bookmarks.size(), 1u);
    ASSERT_TRUE(w.NeedsRedraw);
    EXPECT_FALSE(w.NeedsRedraw());

    // The callbacks act on the active tab.
    w.OnFind();
    EXPECT_TRUE(app.activeTab().findOpen);
    w.OnViewSource();
    EXPECT_TRUE(app.activeTab().viewSource);
    w.OnViewSource();
    EXPECT_FALSE(app.activeTab().viewSource);

    // The redraw query follows the active tab: a loading one asks for frames, an idle one
    // does not.
    app.activeTab().url = kNowhere + "slow";
    w.OnRefresh();
    EXPECT_EQ(app.activeTab().status, "loading " + kNowhere + "slow …");
    EXPECT_TRUE(w.NeedsRedraw());
    app.newTab(kHomeAddress);
    EXPECT_FALSE(w.NeedsRedraw());
    app.lastWidth = 760;
    app.click(10, 5);
    EXPECT_EQ(app.active, 0u);
    EXPECT_TRUE(w.NeedsRedraw());

    // Drawn into the window's content.
    auto fb = framebuffer::FB::NewOffscreen(w.W - 2, w.H - 27);
    wm::RenderContent(*fb, &w);
    EXPECT_EQ(app.lastWidth, kW);
    EXPECT_EQ(app.lastHeight, kH);

    EXPECT_NE(New(), nullptr);
}

}  // namespace
}  // namespace zelko::nuvel::internal
