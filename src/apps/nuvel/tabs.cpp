// The tabbed browser: the tab strip, the side panel and DOM pane beside the active tab, the
// address suggestions over it, and the bookmarks and history behind them.
//
// Only the active tab is drawn, so a tab in the background takes up its finished navigation
// when it is shown again. Bookmarks and history are read once, when the window is built, and
// written whole on every change; the download list is read anew at every panel draw and click.

#include "apps/nuvel/internal/tabs.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apps/nuvel/internal/fsio.h"
#include "apps/nuvel/nuvel.h"
#include "base/unicode.h"
#include "desktop/deskenv/deskenv.h"
#include "hid/input/keys.h"
#include "web/web/web.h"

namespace zelko::nuvel::internal {

namespace {

// The tab strip's buttons: each 22 pixels wide; a tab's close button is its last 14.
constexpr int kButtonW = 22, kCloseW = 14;
// The pitch of rows in both the DOM pane and the list panel, and the height of a panel row's click
// area in panelRowURL.
constexpr int kRowH = 12;

// Value 1 is a press and 2 a repeat. A release, value 0, is never offered to the panel or the
// suggestion list and goes on to the tab.
bool isPressOrRepeat(const input::Event& ev) {
    return ev.Type == input::kEvKey && (ev.Value == 1 || ev.Value == 2);
}

std::string withoutPrefix(std::string s, std::string_view prefix) {
    if (s.starts_with(prefix)) s.erase(0, prefix.size());
    return s;
}

// A bookmark's or a visit's row: its title and URL, or the URL alone.
std::string entryText(const std::string& title, const std::string& url) {
    return title.empty() ? url : title + " · " + url;
}

// The query must already be in lower case, since only the text is folded here. An empty query
// would match everything; updateSuggestions returns before it could pass one.
bool containsFolded(std::string_view text, const std::string& lowerQuery) {
    return base::unicode::ToLower(text).find(lowerQuery) != std::string::npos;
}

}  // namespace

// The 110 pixels held back are the five 22-pixel buttons. At width 760, five tabs get 650 / 5 =
// 130 each, and four get 162, cut to 160. Twelve would get 54 and are raised to 60, so they reach
// 720 and run under the right-hand buttons. The lower bound also keeps the divisor in
// clickTabStrip above zero.
int tabWidth(int width, size_t n) {
    const int64_t room = std::max(width - 110, 60);
    const int64_t w = n == 0 ? room : room / static_cast<int64_t>(n);
    return static_cast<int>(std::clamp<int64_t>(w, 60, 160));
}

// Takes 45 percent of the window up to 240 pixels: 400 gives 180, while 760 gives 342, cut to 240.
// The upper bound is itself kept at zero or more, as std::clamp needs its bounds in order. Drawing
// and routeClick both call this, so the page's offset agrees between them.
int nuvelPanelWidth(int width) {
    return std::clamp(std::min(width * 45 / 100, 240), 0, std::max(width, 0));
}

std::string tabLabel(const browserApp& b) {
    if (!b.title.empty()) return b.title;
    std::string s = b.base.empty() ? b.url : b.base;
    return withoutPrefix(withoutPrefix(std::move(s), "https://"), "http://");
}

// Returns the y just below the last row drawn, which drawDevTools uses to place what follows. The
// pending nodes sit in a vector rather than on the call stack, so the depth of the tree cannot
// exhaust it.
int drawDOMNode(wm::Canvas& c, const html::Node& node, int depth, int x, int y, int bottom,
                int columns) {
    struct pending {
        const html::Node* node;
        int depth;
    };
    // Depth first, each node before its children, children in document order.
    std::vector<pending> stack{{&node, depth}};
    while (!stack.empty()) {
        const pending p = stack.back();
        stack.pop_back();
        if (p.node->Type == html::NodeType::Text) continue;
        // A row needs 8 pixels above the bottom. Since y only grows, nothing still on the stack
        // could fit either, so the walk ends here. With a bottom of 100 and a start at 22, the
        // last row is at 82 and 94 is returned.
        if (y > bottom - 8) break;
        // The indent is cut to the row first: a tree thousands of levels deep costs no more
        // than a row's width of blanks.
        const int64_t indent =
            std::clamp<int64_t>(int64_t{2} * p.depth, 0, int64_t{std::max(columns, 0)} + 1);
        // The indent may be one blank wider than the row, so a node that deep still overflows and
        // is marked as cut: with 5 columns and depth 50, six blanks go in and four blanks and "…"
        // come out.
        const std::string row =
            std::string(static_cast<size_t>(indent), ' ') + "<" + p.node->Tag + ">";
        c.Text(x, y, deskenv::Trunc(row, columns), kText, 1);
        y += kRowH;
        // Pushed last to first, because the stack hands back the latest entry first and the first
        // child has to be drawn next.
        for (auto it = p.node->Children.rbegin(); it != p.node->Children.rend(); ++it) {
            if (*it) stack.push_back({it->get(), p.depth + 1});
        }
    }
    return y;
}

// The list stays empty when the file is missing or cannot be parsed, because nuvelFsRead then
// leaves its target as it was.
std::vector<nuvelDownload> loadDownloads() {
    std::vector<nuvelDownload> list;
    nuvelFsRead(kDownloadList, list);
    return list;
}

nuvelApp::nuvelApp() : session(web::NewSession()) {
    loadBookmarks();
    loadHistory();
    newTab(kHomeAddress);
}

// The index must be in range. Every change of the active tab has to come through here, since
// needsRedraw looks only at shown_ and would otherwise keep asking the former tab. The lock covers
// shown_ alone, not the tab list or the index.
void nuvelApp::setActive(size_t i) {
    active = i;
    zelko::base::MutexLock lock(activeMu_);
    shown_ = tabs[active].b;
}

void nuvelApp::newTab(std::string_view address) {
    auto b = std::make_shared<browserApp>();
    b->url = std::string(address);
    b->session = session;
    // The browser owns the callback, so the pointer to it lives as long as the callback.
    b->onNavigate = [this, tab = b.get()](const std::string& finalURL) {
        recordHistory(finalURL, tab->title);
    };
    // The callback is set before the navigation starts, so the first visit can be recorded too. An
    // empty or home address is only put in the address bar and loads nothing.
    if (!address.empty() && address != kHomeAddress) b->navigate(address, Push::Yes);
    tabs.push_back(nuvelTab{std::move(b)});
    setActive(tabs.size() - 1);
}

// Ordinary tabs share the app's session, while this one gets its own. It also gets no onNavigate
// callback, and that is what keeps its visits out of the history.
void nuvelApp::newPrivateTab() {
    auto b = std::make_shared<browserApp>();
    b->url = std::string(kHomeAddress);
    b->session = web::NewSession();
    b->isPrivate = true;
    tabs.push_back(nuvelTab{std::move(b)});
    setActive(tabs.size() - 1);
}

// Until setActive runs, the active index may name the wrong tab or none. Closing the active middle
// tab of three leaves the index at 1, which now names its right neighbour; closing the active last
// one steps back to the left neighbour.
void nuvelApp::closeTab(size_t i) {
    if (i >= tabs.size()) return;
    tabs.erase(tabs.begin() + static_cast<ptrdiff_t>(i));
    if (tabs.empty()) {
        newTab(kHomeAddress);
        return;
    }
    // NOTE: the shift comes first. Clamping first would move the active tab twice when a tab
    // left of the last one, which was active, is closed.
    size_t next = active;
    if (i < next) {
        next--;
    } else if (next >= tabs.size()) {
        next = tabs.size() - 1;
    }
    setActive(next);
}

// The pointer is copied under the lock and asked after its release. The copy keeps the tab alive
// even if it is closed meanwhile, and the tab's own code never runs with this lock held.
bool nuvelApp::needsRedraw() const {
    std::shared_ptr<const browserApp> tab;
    {
        zelko::base::MutexLock lock(activeMu_);
        tab = shown_;
    }
    return tab && tab->needsRedraw();
}

void nuvelApp::draw(wm::Canvas& c, PageWork work) {
    const int W = c.W, H = c.H;
    // Clicks arrive without a canvas, so routeClick and panelRowURL work from the size of the last
    // frame drawn.
    lastWidth = W;
    lastHeight = H;
    c.Fill(kBackground);
    drawTabStrip(c, W);
    int p = 0;
    if (panel != Panel::None) {
        p = nuvelPanelWidth(W);
        wm::Canvas side = c.View(0, kStripH, p, std::max(H - kStripH, 0));
        if (panel == Panel::DOM) {
            drawDevTools(side);
        } else {
            drawPanel(side);
        }
        c.FillRect(p - 1, kStripH, 1, H - kStripH, kSeparator);
    }
    browserApp& tab = activeTab();
    wm::Canvas page = c.View(p, 0, W - p, H);
    drawBrowser(page, tab, kStripH, work);
    // Drawn last because the list lies over the page, and only while the address bar has the
    // focus.
    if (tab.focus == 0) drawSuggestions(c, p, W);
}

void nuvelApp::drawTabStrip(wm::Canvas& c, int width) {
    c.FillRect(0, 0, width, kStripH, kBar);
    const int w = tabWidth(width, tabs.size());
    for (size_t i = 0; i < tabs.size(); ++i) {
        const browserApp& b = *tabs[i].b;
        const bool isActive = i == active;
        const int x = static_cast<int>(i) * w;
        Color fill = isActive ? kField : kBar;
        if (b.isPrivate) fill = isActive ? kPrivateField : kPrivateBar;
        c.FillRect(x, 0, w, kStripH, fill);
        const std::string caption = (b.isPrivate ? "P " : "") + tabLabel(b);
        c.Text(x + 4, 7, deskenv::Trunc(caption, (w - 16) / 8), isActive ? kText : kDim, 1);
        c.Text(x + w - kCloseW, 7, "×", kCloseMark, 1);
        c.FillRect(x + w - 1, 0, 1, kStripH, kSeparator);
    }
    // These offsets place each mark inside its 22-pixel button as clickTabStrip divides the strip:
    // "+" at end + 7 lies in the first button after the tabs, and "P" at end + 28 in the second.
    // Move one and the other must follow.
    const int end = static_cast<int>(tabs.size()) * w;
    c.Text(end + 7, 7, "+", kDim, 1);
    c.Text(end + 28, 7, "P", kPrivateButton, 1);
    c.Text(width - 60, 7, "*", currentIsBookmarked() ? kStarred : kDim, 1);
    c.Text(width - 38, 7, "▤", panel == Panel::List ? kAccent : kDim, 1);
    c.Text(width - 15, 7, "D", panel == Panel::DOM ? kAccent : kDim, 1);
}

void nuvelApp::drawSuggestions(wm::Canvas& c, int x0, int width) {
    if (!suggestOpen || suggestions.empty()) return;
    const int columns = (width - x0 - 16) / 8;
    int y = kSuggestTop;
    // The loop leaves y just below the last row, where the closing line goes. A selection of -1
    // equals no index, so no row is highlighted.
    for (size_t i = 0; i < suggestions.size(); ++i, y += kSuggestRowH) {
        const bool selected = static_cast<int>(i) == suggestIdx;
        c.FillRect(x0, y, width - x0, kSuggestRowH, selected ? kAccent : kField);
        const nuvelSuggestion& s = suggestions[i];
        c.Text(x0 + 8, y + 2, deskenv::Trunc(entryText(s.Title, s.URL), columns),
               selected ? kSelectedText : kText, 1);
    }
    c.FillRect(x0, y, width - x0, 1, kSeparator);
}

// The one layout behind both drawPanel and panelRowURL, so a click finds the row that was drawn
// there. Positions count from the panel's top. Headings and the markers of empty blocks carry no
// target and so cannot be clicked.
std::vector<nuvelApp::panelRow> nuvelApp::panelRows(
    int height, const std::vector<nuvelDownload>& downloads) const {
    std::vector<panelRow> rows;
    // Each block: its header 8 below where the block starts, its entries from 22 below, or
    // a marker there and the next block 34 below.
    int y = 0;
    const auto block = [&](std::string header, std::string_view emptyText, size_t count,
                           const auto& entry) {
        rows.push_back({y + 8, std::move(header), kAccent, std::nullopt});
        if (count == 0) {
            rows.push_back({y + 22, std::string(emptyText), kDim, std::nullopt});
            y += 34;
            return;
        }
        y += 22;
        // Only entries stop at the bottom; headings are added regardless. One bookmark sits at 22
        // and leaves y at 34, so the next heading comes at 42. In a panel 60 high, entries start
        // at 22, 34 and 46, and 58 is past the limit of 52.
        for (size_t i = 0; i < count && y <= height - 8; ++i, y += kRowH) {
            panelRow row = entry(i);
            row.y = y;
            rows.push_back(std::move(row));
        }
    };
    block("Bookmarks", "(none — click * to add)", bookmarks.size(), [&](size_t i) {
        const nuvelBookmark& bm = bookmarks[i];
        return panelRow{0, entryText(bm.Title, bm.URL), kText, panelTarget{bm.URL, false}};
    });
    block("History", "(empty)", history.size(), [&](size_t i) {
        // Visits are appended as they happen, so counting back from the end lists the newest
        // first. The index cannot wrap around, as block asks only for i below the count.
        const nuvelHistoryEntry& h = history[history.size() - 1 - i];
        return panelRow{0, entryText(h.Title, h.URL), kText, panelTarget{h.URL, false}};
    });
    block("Downloads", "(empty)", downloads.size(), [&](size_t i) {
        const nuvelDownload& d = downloads[downloads.size() - 1 - i];
        return panelRow{0, d.OK ? d.Name : d.Name + " (failed)", kText, panelTarget{d.Path, true}};
    });
    return rows;
}

void nuvelApp::drawPanel(wm::Canvas& c) {
    const int columns = (c.W - 16) / 8;
    if (columns <= 0) return;
    for (const panelRow& row : panelRows(c.H, loadDownloads()))
        c.Text(8, row.y, deskenv::Trunc(row.text, columns), row.col, 1);
}

void nuvelApp::drawDevTools(wm::Canvas& c) {
    const int columns = (c.W - 16) / 8;
    const browserApp& tab = activeTab();
    c.Text(8, 8, deskenv::Trunc("DOM", columns), kAccent, 1);
    // Stays 34 when no tree is drawn, leaving room for the one-line marker at 22. Otherwise the
    // walk replaces it: five rows end at 82, and the error heading goes to 90.
    int y = 34;
    if (tab.domRoot) {
        // The tree is the page scripts' while one runs: then the pane waits for a later frame.
        auto walk = [&] { y = drawDOMNode(c, *tab.domRoot, 0, 8, 22, c.H, columns); };
        if (!tab.scripts()) {
            walk();
        } else if (!tab.scripts()->tryWithTree(walk)) {
            c.Text(8, 22, deskenv::Trunc("(a script is running)", columns), kDim, 1);
        }
    } else {
        c.Text(8, 22, deskenv::Trunc("(no page)", columns), kDim, 1);
    }
    c.Text(8, y + 8, deskenv::Trunc("Last script error", columns), kAccent, 1);
    const std::string& err = tab.lastScriptErr;
    c.Text(8, y + 22, deskenv::Trunc(err.empty() ? "(none)" : err, columns), kDim, 1);
}

// Has to agree with what onKey does with Esc: an open panel or a visible suggestion list takes it,
// and otherwise the active tab decides.
bool nuvelApp::wantsEscape() const {
    const browserApp& tab = activeTab();
    return panel != Panel::None || (tab.focus == 0 && suggestOpen && !suggestions.empty()) ||
           tab.wantsEscape();
}

void nuvelApp::onKey(const input::Event& ev) {
    if (panel != Panel::None && isPressOrRepeat(ev) && ev.Code == input::kKeyEsc) {
        panel = Panel::None;
        return;
    }
    browserApp& tab = activeTab();
    // A key the list takes ends here, before updateSuggestions can rebuild the list and drop the
    // selection. Enter with no row selected is not taken and reaches the address bar below.
    if (tab.focus == 0 && isPressOrRepeat(ev) && handleSuggestKey(tab, ev)) return;
    tab.browserOnKey(ev);
    if (tab.focus != 0) {
        suggestOpen = false;
        suggestIdx = -1;
    } else {
        updateSuggestions(tab.url);
    }
}

// Areas are tested from the topmost drawn to the lowest, so the list wins over a panel or page
// beneath it. For a suggestion, y in the result is the row's index, not a pixel: with the list at
// 44 and rows 12 high, a click at 79 gives row 2. With a 240-pixel panel, x 300 becomes 60 on the
// page.
clickRoute nuvelApp::routeClick(int x, int y) const {
    if (y < kStripH) return {ClickArea::TabStrip, x, y};
    const int p = panel == Panel::None ? 0 : nuvelPanelWidth(lastWidth);
    if (activeTab().focus == 0 && suggestOpen) {
        const int bottom = kSuggestTop + kSuggestRowH * static_cast<int>(suggestions.size());
        if (x >= p && y >= kSuggestTop && y < bottom)
            return {ClickArea::Suggestion, x, (y - kSuggestTop) / kSuggestRowH};
    }
    if (panel != Panel::None && x < p) {
        return {panel == Panel::List ? ClickArea::ListPanel : ClickArea::DOMPane, x, y - kStripH};
    }
    return {ClickArea::Page, x - p, y - kStripH};
}

void nuvelApp::click(int x, int y) {
    const clickRoute r = routeClick(x, y);
    switch (r.area) {
        case ClickArea::TabStrip:
            clickTabStrip(r.x, lastWidth);
            return;
        case ClickArea::Suggestion:
            commitSuggestion(activeTab(), static_cast<size_t>(r.y));
            return;
        case ClickArea::ListPanel:
            clickPanel(r.y);
            return;
        case ClickArea::DOMPane:
            return;
        case ClickArea::Page:
            activeTab().click(r.x, r.y);
            return;
    }
}

// At width 760 with twelve tabs, the tabs end at 720, so x 730 opens a tab although the list
// button spans 716 to 738. At x 710 the star wins over the last tab's close button.
void nuvelApp::clickTabStrip(int x, int width) {
    const int w = tabWidth(width, tabs.size());
    const int end = static_cast<int>(tabs.size()) * w;
    const auto within = [x](int from, int to) { return x >= from && x < to; };
    // The buttons after the last tab come first: many tabs overrun the right-hand ones.
    if (within(end, end + kButtonW)) {
        newTab(kHomeAddress);
    } else if (within(end + kButtonW, end + 2 * kButtonW)) {
        newPrivateTab();
    } else if (within(width - 3 * kButtonW, width - 2 * kButtonW)) {
        toggleBookmark();
    } else if (within(width - 2 * kButtonW, width - kButtonW)) {
        panel = panel == Panel::List ? Panel::None : Panel::List;
    } else if (within(width - kButtonW, width)) {
        panel = panel == Panel::DOM ? Panel::None : Panel::DOM;
    } else if (x >= 0 && x < end) {
        const auto i = static_cast<size_t>(x / w);
        // The right edge of the clicked tab less 14 pixels: in a first tab 160 wide, 146 to 159
        // closes it and 145 activates it.
        if (x >= (x / w + 1) * w - kCloseW) {
            closeTab(i);
        } else {
            setActive(i);
        }
    }
}

// The height must equal that of the view draw gives the panel, or rows cut off at the bottom could
// still be hit. A row covers 12 pixels from its y, so one at 22 answers up to 33.
std::optional<panelTarget> nuvelApp::panelRowURL(int y) const {
    for (panelRow& row : panelRows(lastHeight - kStripH, loadDownloads())) {
        if (row.target && y >= row.y && y < row.y + kRowH) return std::move(row.target);
    }
    return std::nullopt;
}

void nuvelApp::clickPanel(int y) {
    const std::optional<panelTarget> t = panelRowURL(y);
    if (!t) return;
    if (t->download) {
        activeTab().status = t->text;
    } else {
        activeTab().navigate(t->text, Push::Yes);
    }
}

// True means the key is used up; false passes it on to the tab. From no selection, Up goes to the
// last row and Down to the first, and both wrap around at the ends.
bool nuvelApp::handleSuggestKey(browserApp& tab, const input::Event& ev) {
    if (!suggestOpen || suggestions.empty()) return false;
    const int count = static_cast<int>(suggestions.size());
    switch (ev.Code) {
        case input::kKeyEsc:
            suggestOpen = false;
            suggestIdx = -1;
            return true;
        case input::kKeyEnter:
            if (suggestIdx < 0) {
                // The address bar navigates to the text as typed.
                suggestOpen = false;
                return false;
            }
            commitSuggestion(tab, static_cast<size_t>(suggestIdx));
            return true;
        case input::kKeyUp:
            suggestIdx = suggestIdx <= 0 ? count - 1 : suggestIdx - 1;
            return true;
        case input::kKeyDown:
            suggestIdx = (suggestIdx + 1) % count;
            return true;
        default:
            return false;
    }
}

void nuvelApp::updateSuggestions(std::string_view text) {
    suggestions.clear();
    suggestIdx = -1;
    const std::string_view typed = base::unicode::TrimSpace(text);
    if (typed.empty()) {
        suggestOpen = false;
        return;
    }
    const std::string q = base::unicode::ToLower(typed);
    const auto consider = [&](const std::string& url, const std::string& title) {
        // The cap is checked here because the bookmarks loop does not stop by itself. Bookmarks
        // are considered first, so a page that is also in the history appears once, with the
        // bookmark's title.
        if (suggestions.size() >= kMaxSuggestions) return;
        for (const nuvelSuggestion& s : suggestions) {
            if (s.URL == url) return;
        }
        if (containsFolded(url, q) || containsFolded(title, q))
            suggestions.push_back(nuvelSuggestion{url, title});
    };
    for (const nuvelBookmark& bm : bookmarks) consider(bm.URL, bm.Title);
    for (auto it = history.rbegin(); it != history.rend() && suggestions.size() < kMaxSuggestions;
         ++it) {
        consider(it->URL, it->Title);
    }
    suggestOpen = !suggestions.empty();
}

// An index outside the list is ignored. The rows themselves stay, but with suggestOpen false they
// are neither drawn nor clickable, and focus 1 hands the keys to the page.
void nuvelApp::commitSuggestion(browserApp& tab, size_t index) {
    if (index >= suggestions.size()) return;
    const std::string url = suggestions[index].URL;
    tab.url = url;
    suggestOpen = false;
    suggestIdx = -1;
    tab.navigate(url, Push::Yes);
    tab.focus = 1;
}

// Compares the loaded page's address rather than the address bar's text, so typing does not change
// the star. An empty base means no page has loaded yet.
bool nuvelApp::currentIsBookmarked() const {
    const std::string& base = activeTab().base;
    if (base.empty()) return false;
    return std::any_of(bookmarks.begin(), bookmarks.end(),
                       [&](const nuvelBookmark& bm) { return bm.URL == base; });
}

void nuvelApp::toggleBookmark() {
    const browserApp& tab = activeTab();
    if (tab.base.empty()) return;
    const auto it = std::find_if(bookmarks.begin(), bookmarks.end(),
                                 [&](const nuvelBookmark& bm) { return bm.URL == tab.base; });
    if (it != bookmarks.end()) {
        bookmarks.erase(it);
    } else {
        bookmarks.push_back(nuvelBookmark{tab.base, tab.title, nowStamp()});
    }
    saveBookmarks();
}

// Repeated visits are kept, oldest at the front. The excess is computed rather than assumed to be
// one, so an overlong list read from disk is also cut at the next visit.
void nuvelApp::recordHistory(const std::string& url, const std::string& title) {
    if (url.empty()) return;
    history.push_back(nuvelHistoryEntry{url, title, nowStamp()});
    if (history.size() > kMaxHistory)
        history.erase(history.begin(),
                      history.begin() + static_cast<ptrdiff_t>(history.size() - kMaxHistory));
    saveHistory();
}

void nuvelApp::loadBookmarks() {
    nuvelFsRead(kBookmarksFile, bookmarks);
}
void nuvelApp::loadHistory() {
    nuvelFsRead(kHistoryFile, history);
}
// A refused write is silent, so the list in memory can be ahead of the file.
void nuvelApp::saveBookmarks() const {
    nuvelFsWrite(kBookmarksFile, bookmarks);
}
void nuvelApp::saveHistory() const {
    nuvelFsWrite(kHistoryFile, history);
}

builtNuvel buildNuvel() {
    builtNuvel b;
    b.app = std::make_shared<nuvelApp>();
    auto w = std::make_unique<wm::Window>();
    w->X = 48;
    w->Y = 30;
    w->W = 760;
    w->H = 540;
    w->Title = "Nuvel";
    w->Animated = true;
    // Drawn by its own renderer task, never under the window manager's lock: the active
    // tab's layout runs in Draw.
    w->Buffered = true;
    // Each callback holds this shared pointer, so the app lives as long as the window does. They
    // look up the active tab when called, not now, and so follow tab changes.
    std::shared_ptr<nuvelApp> app = b.app;
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    // NOTE: the window manager draws the first frame itself, under its own lock: that frame
    // leaves a finished navigation and the layout to the renderer's frames.
    w->Draw = [app, first = true](wm::Canvas& c) mutable {
        app->draw(c, first ? PageWork::Later : PageWork::Now);
        first = false;
    };
    w->OnKey = [app](const input::Event& ev) { app->onKey(ev); };
    w->WantsEscape = [app] { return app->wantsEscape(); };
    w->OnRefresh = [app] {
        browserApp& tab = app->activeTab();
        // Reloads whatever the address bar holds, even text typed since the page loaded.
        if (!tab.url.empty()) tab.navigate(tab.url, Push::No);
    };
    w->OnScroll = [app](int n) { app->activeTab().scroll(int64_t{10} * n); };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    w->OnFind = [app] { app->activeTab().openFind(); };
    w->OnViewSource = [app] {
        browserApp& tab = app->activeTab();
        tab.viewSource = !tab.viewSource;
    };
    b.win = std::move(w);
    return b;
}

}  // namespace zelko::nuvel::internal

namespace zelko::nuvel {

std::unique_ptr<wm::Window> New() {
    // The other handle to the app goes with the temporary result; the callbacks inside the window
    // keep the app alive from then on.
    return std::move(internal::buildNuvel().win);
}

}  // namespace zelko::nuvel
