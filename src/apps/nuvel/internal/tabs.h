#pragma once

// The tabbed browser: a strip of tabs, each one browserApp, with private tabs, bookmarks, a
// visit history, address suggestions drawn from both, a side panel listing bookmarks, history
// and downloads, and a DOM pane showing the active tab's element tree.
//
// Threads: everything runs on the window thread (the window's callbacks, serialised by the
// window manager), except the redraw query, which is asked off that thread without the
// application lock: it reaches the active tab through shown_ under activeMu_ and asks that
// tab's own query, which is safe from any thread. activeMu_ is never held while another lock
// is taken.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"
#include "web/fetch/session.h"
#include "web/html/node.h"

namespace zelko::nuvel::internal {

// The tabbed browser's own colours, beside the chrome's.
inline constexpr Color kSeparator = 0xff1e2e42, kCloseMark = 0xffa06060,
                       kPrivateButton = 0xffb08ad8, kStarred = 0xffe09a3e;
inline constexpr Color kSelectedText = 0xff000000;

inline constexpr std::string_view kBookmarksFile = "/etc/nuvel/bookmarks.json";
inline constexpr std::string_view kHistoryFile = "/etc/nuvel/history.json";
// The most visits the history keeps; older ones are dropped.
inline constexpr size_t kMaxHistory = 200;
inline constexpr size_t kMaxSuggestions = 8;

// Geometry: the tab strip is the top kStripH pixels; the suggestion list starts below the
// active tab's address bar.
inline constexpr int kStripH = 22;
inline constexpr int kSuggestTop = 44, kSuggestRowH = 12;

struct nuvelTab {
    // Shared with the redraw query while the tab is the active one.
    std::shared_ptr<browserApp> b;
};

struct nuvelSuggestion {
    std::string URL;
    std::string Title;
};

struct nuvelBookmark {
    std::string URL;
    std::string Title;
    std::string AddedAt;  // nowStamp form
};
ZELKO_JSON_FIELDS(nuvelBookmark, (URL, "url"), (Title, "title", base::json::OmitEmpty),
                  (AddedAt, "addedAt"))

struct nuvelHistoryEntry {
    std::string URL;
    std::string Title;
    std::string VisitedAt;  // nowStamp form
};
ZELKO_JSON_FIELDS(nuvelHistoryEntry, (URL, "url"), (Title, "title", base::json::OmitEmpty),
                  (VisitedAt, "visitedAt"))

// What the left-hand panel shows, if anything.
enum class Panel { None, List, DOM };

// Where a click in the window lands, tried in this order.
enum class ClickArea { TabStrip, Suggestion, ListPanel, DOMPane, Page };
struct clickRoute {
    ClickArea area = ClickArea::Page;
    // TabStrip: the window's x; Suggestion: y is the row; ListPanel: y below the strip;
    // Page: the point relative to the active tab's chrome.
    int x = 0, y = 0;
};

// A row of the list panel that a click acts on: a page's URL, or a download's path.
struct panelTarget {
    std::string text;
    bool download = false;
};

// The width of one tab for a strip `width` pixels wide holding `n` tabs.
int tabWidth(int width, size_t n);
// The side panel's width in a canvas `width` pixels wide.
int nuvelPanelWidth(int width);
// A tab's caption: its title, else its address without a leading "https://" or "http://".
std::string tabLabel(const browserApp& b);
// Draws the element rows of the tree under `node` from y, `depth` levels indented, each cut
// to `columns` characters, until a row would start below bottom − 8; gives the y below the
// last row. Text nodes add no row. Trees of any depth are walked without recursion.
int drawDOMNode(wm::Canvas& c, const html::Node& node, int depth, int x, int y, int bottom,
                int columns);
// The download list, as it is in its file now; empty when it cannot be read.
std::vector<nuvelDownload> loadDownloads();

struct nuvelApp {
    // A shared session, the bookmarks and history read from their files, one tab on the home
    // address (not loaded).
    nuvelApp();
    nuvelApp(const nuvelApp&) = delete;
    nuvelApp& operator=(const nuvelApp&) = delete;

    // Appends a tab sharing the session, recording its visits, and makes it active; an
    // address other than blank or the home address starts loading.
    void newTab(std::string_view address);
    // Appends a tab with a session of its own that records no visits, and makes it active.
    void newPrivateTab();
    // Drops tab i (nothing for an index out of range); the last tab is replaced by a fresh
    // one on the home address, and the tab that was active stays active when it remains.
    void closeTab(size_t i);
    // The active tab's browser; there is always one.
    browserApp& activeTab() { return *tabs[active].b; }
    const browserApp& activeTab() const { return *tabs[active].b; }

    // Painting. `c` is the window's canvas.
    void draw(wm::Canvas& c, PageWork work = PageWork::Now);
    void drawTabStrip(wm::Canvas& c, int width);
    void drawSuggestions(wm::Canvas& c, int x0, int width);
    void drawPanel(wm::Canvas& c);
    void drawDevTools(wm::Canvas& c);
    // Whether the window should be drawn again: the active tab's own query. Any thread.
    bool needsRedraw() const EXCLUDES(activeMu_);

    // Input, in the window's content coordinates.
    void onKey(const input::Event& ev);
    // Esc has something to close: a panel, the suggestion list, or the active tab's bar.
    bool wantsEscape() const;
    void click(int x, int y);
    clickRoute routeClick(int x, int y) const;
    void clickTabStrip(int x, int width);
    // A click `y` pixels below the panel's top.
    void clickPanel(int y);
    // The row of the list panel `y` pixels below its top, as the last draw laid it out.
    std::optional<panelTarget> panelRowURL(int y) const;

    // Suggestions for the address bar.
    bool handleSuggestKey(browserApp& tab, const input::Event& ev);
    void updateSuggestions(std::string_view text);
    void commitSuggestion(browserApp& tab, size_t index);

    // Bookmarks and history; every change writes the whole list.
    void toggleBookmark();
    bool currentIsBookmarked() const;
    void recordHistory(const std::string& url, const std::string& title);
    void loadBookmarks();
    void loadHistory();
    void saveBookmarks() const;
    void saveHistory() const;

    std::vector<nuvelTab> tabs;
    size_t active = 0;
    std::vector<nuvelBookmark> bookmarks;    // in the order added
    std::vector<nuvelHistoryEntry> history;  // oldest first
    // Shared by the tabs that are not private.
    std::shared_ptr<fetch::Session> session;
    Panel panel = Panel::None;
    bool suggestOpen = false;
    std::vector<nuvelSuggestion> suggestions;
    int suggestIdx = -1;
    // The canvas of the last draw, which places clicks.
    int lastWidth = 0;
    int lastHeight = 0;

  private:
    // One row of the list panel: a header, a marker or an entry.
    struct panelRow {
        int y = 0;
        std::string text;
        Color col = 0;
        std::optional<panelTarget> target;
    };
    // The list panel's rows for a panel `height` pixels high.
    std::vector<panelRow> panelRows(int height, const std::vector<nuvelDownload>& downloads) const;
    void setActive(size_t i) EXCLUDES(activeMu_);

    mutable base::Mutex activeMu_;
    std::shared_ptr<const browserApp> shown_ GUARDED_BY(activeMu_);
};

// The Nuvel window and its browser; the window's callbacks share the browser.
struct builtNuvel {
    std::unique_ptr<wm::Window> win;
    std::shared_ptr<nuvelApp> app;
};
builtNuvel buildNuvel();

}  // namespace zelko::nuvel::internal
