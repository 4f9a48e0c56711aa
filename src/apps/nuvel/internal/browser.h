#pragma once

// The browser's record and the steps that work on it, shared by the window and the tests.
//
// Threads: the window thread (the window's Draw and input callbacks, serialised by the window
// manager on the window's application lock) owns every field. A navigation task touches only
// its own copies and, under navMu, the hand-off it shares with the browser, which it may
// outlive. NeedsRedraw is asked off the window thread without the application lock, so the
// page's image cache sits in the hand-off too.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/nuvel/internal/page.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "web/fetch/fetch.h"
#include "web/fetch/session.h"
#include "web/html/node.h"
#include "web/layout/imagecache.h"
#include "web/layout/layout.h"

namespace zelko::nuvel::internal {

using framebuffer::Color;

// The chrome's colours.
inline constexpr Color kAccent = 0xff4f9dff, kBar = 0xff0c1016, kField = 0xff1a2430;
inline constexpr Color kBackground = 0xff121820, kText = 0xffe7eef6, kDim = 0xff7a8a9a;
inline constexpr Color kPrivateBar = 0xff2a1a3a, kPrivateField = 0xff3a2650;
inline constexpr Color kBadgeSecure = 0xff3fc96b, kBadgeCertWarning = 0xffff5a4a;
inline constexpr Color kSourceBackground = 0xff101010, kSourceText = 0xffc0c0c0;
inline constexpr Color kPageBackground = 0xffffffff;
inline constexpr Color kFindMatch = 0xffffe066, kFindCurrent = 0xffff9a3e,
                       kOverHighlight = 0xff000000;

// What a new browser shows in its address bar without loading it.
inline constexpr std::string_view kHomeAddress = "about:blank";

// Whether a navigation puts the page it leaves on the back stack.
enum class Push : bool { No = false, Yes = true };

// One match of the find text: the matching span's box in page pixels and its text.
struct findMatch {
    int64_t X = 0, Y = 0, W = 0, H = 0;
    std::string Text;
    int64_t Scale = 1;
};

// What a navigation task hands to the window thread.
struct navResult {
    std::string url;  // the address as navigated
    Push push = Push::No;
    std::optional<fetch::Response> resp;
    std::optional<base::Error> err;  // none on success
    html::NodePtr root;              // none unless the response is HTML
    layout::SheetMap css;            // resolved style-sheet URL to its text
};

// What the navigation tasks and the window thread share.
struct navHandoff {
    zelko::base::Mutex navMu;
    // The newest navigation's number; only its result is accepted.
    uint64_t navSeq GUARDED_BY(navMu) = 0;
    // A navigation was started and its result not yet taken up.
    bool navBusy GUARDED_BY(navMu) = false;
    std::optional<navResult> navDone GUARDED_BY(navMu);
    std::shared_ptr<layout::ImageCache> imgs GUARDED_BY(navMu);
    // The current page's scripts, for NeedsRedraw; the browser owns them.
    std::weak_ptr<pageScripts> page GUARDED_BY(navMu);

    // Keeps a finished navigation's result when it is still the newest.
    void finish(uint64_t seq, navResult r) EXCLUDES(navMu);
};

struct browserApp {
    browserApp();
    // Asks every navigation task to stop and hands the ones still inside their fetch to the
    // process's reaper: dropping a window never waits for a silent server.
    ~browserApp();
    browserApp(const browserApp&) = delete;
    browserApp& operator=(const browserApp&) = delete;

    // Starts loading an address (trimmed; blank does nothing). Window thread. A form sent
    // with POST passes its method and its form-encoded body; every other load is a GET.
    void navigate(std::string_view address, Push push, std::string_view method = "GET",
                  std::string body = {}) EXCLUDES(nav->navMu);
    // Goes to the previous page: the last entry of the back stack, without pushing; the
    // status "no history" when the stack is empty.
    void back();
    // A navigation is running or its result waits for pumpNav.
    bool navPending() const EXCLUDES(nav->navMu);
    // Applies a waiting result on the calling (window) thread.
    void pumpNav() EXCLUDES(nav->navMu);
    // Makes a navigation result the current page.
    void applyNav(navResult r) EXCLUDES(nav->navMu);
    // Takes up what the page's scripts did since the last frame: a changed tree is laid out
    // again, a new title or script failure shown. The draw asks them for the next frame's
    // work once it has painted, so that they run while the window waits for its next frame.
    void pumpScripts();
    // The current page's scripts; null when it has none.
    const std::shared_ptr<pageScripts>& scripts() const { return page_; }
    // Whether the window should be drawn again: loading, a picture arrived, or the page's
    // scripts have work, timers or open sockets.
    bool needsRedraw() const EXCLUDES(nav->navMu);
    // The current page's image cache; null before the first page.
    std::shared_ptr<layout::ImageCache> images() const EXCLUDES(nav->navMu);
    // Stores a response that is not a page in the download folder, records it in the
    // download list and reports on the status line; the page, address, back stack and title
    // stay as they were. Window thread.
    void downloadResponse(const fetch::Response& resp);

    // Input (input.cpp), all on the window thread. Coordinates of click are relative to
    // the chrome's top-left corner; scroll moves by pixels, positive downwards.
    void browserOnKey(const input::Event& ev);
    // Esc has a bar to close: the find bar or the form bar.
    bool wantsEscape() const { return findOpen || focus == 2; }
    void keyAddress(const input::Event& ev);
    void keyPage(const input::Event& ev);
    void keyForm(const input::Event& ev);
    void keyFind(const input::Event& ev);
    void click(int x, int y);
    void scroll(int64_t d);
    void submitForm(int index);
    void recomputeFindMatches();
    // Opens the find bar with an empty query and no matches.
    void openFind();
    void scrollToCurrentMatch();

    std::string url;
    std::string status;
    html::NodePtr domRoot;
    std::optional<layout::Document> doc;
    int64_t layoutW = -1;
    layout::SheetMap cssCache;
    std::shared_ptr<fetch::Session> session;
    int64_t viewportH = 0;
    std::vector<std::string> formVals;
    int formFocus = -1;
    std::string base;
    std::string title;
    int64_t top = 0;
    int focus = 0;  // 0 address bar, 1 page, 2 form field
    bool shift = false;
    bool capsLock = false;
    std::vector<std::string> hist;
    bool isPrivate = false;
    bool viewSource = false;
    std::string lastBody;
    bool secure = false;
    uint16_t tlsVersion = 0;
    std::string certWarn;
    bool findOpen = false;
    std::string findQuery;
    std::vector<findMatch> findMatches;
    int findIdx = -1;
    // The width pages are laid out at; 0 follows the canvas (its width − 16).
    int64_t pageW = 0;
    std::function<void(const std::string&)> onNavigate;
    std::string lastScriptErr;
    // sessionStorage, one map per origin, for the browser's lifetime.
    std::map<std::string, std::shared_ptr<js::StorageMap>> sessionStores;
    // Where the pages' localStorage files are kept; the file host when not set.
    std::shared_ptr<js::StorageFiles> storageFiles;
    // The document the typed form values belong to: a new layout of the same document keeps
    // them.
    const html::Node* formValsRoot = nullptr;
    // The page's canvases as its layout shows them. The page's scripts draw into a canvas's
    // own pixels on their task, so its box paints a copy, which every paint brings up to date
    // while no script runs. Made anew with each layout.
    struct canvasCopy {
        std::shared_ptr<const image::RGBA> pixels;  // the canvas's own
        std::shared_ptr<image::RGBA> shown;         // what its box paints
    };
    std::vector<canvasCopy> canvasCopies;

    // Shared with the navigation tasks.
    const std::shared_ptr<navHandoff> nav;

  private:
    // Replaces the page's scripts (none: drop them).
    void setPage(std::shared_ptr<pageScripts> p) EXCLUDES(nav->navMu);

    // Window thread only.
    std::vector<zelko::base::Task> navTasks_;
    std::shared_ptr<pageScripts> page_;
};

// The window and its browser; the window's callbacks share the browser.
struct builtBrowser {
    std::unique_ptr<wm::Window> win;
    std::shared_ptr<browserApp> app;
};
builtBrowser buildBrowser();

// The navigation task's work: the request, then for an HTML page the decoded body, its tree
// and its first style sheets. A fault becomes the error "fetch panicked: %v".
struct pageRequest {
    std::string method = "GET";
    std::string body;  // form-encoded, for POST
};
navResult loadPage(fetch::Session& session, const std::string& address, Push push,
                   const pageRequest& req = {});
// The linked style sheets of the tree, at most 12, fetched through the session; a failed one
// is stored as the empty text.
layout::SheetMap prefetchStylesheets(const html::Node& root, std::string_view pageURL,
                                     fetch::Session& session);
// Whether a Content-Type value is shown as a page: empty, "text/html" or
// "application/xhtml+xml" before any parameters.
bool isRenderableHTML(std::string_view contentType);
std::string certWarningHTML(const fetch::CertError& e);

// Downloads: responses that are not pages, stored through the file host.

inline constexpr std::string_view kDownloadFolder = "/home/user/Downloads/";
inline constexpr std::string_view kDownloadList = "/etc/nuvel/downloads.json";
// The most records the download list keeps; older ones are dropped.
inline constexpr size_t kMaxDownloads = 200;

// One record of the download list.
struct nuvelDownload {
    std::string Name;  // the file name chosen
    std::string Path;  // the full path written
    std::string URL;   // the response's final URL
    int64_t Size = 0;  // the body's length in bytes
    std::string At;    // local time, nowStamp form
    bool OK = false;   // whether the file was written
};
ZELKO_JSON_FIELDS(nuvelDownload, (Name, "name"), (Path, "path"), (URL, "url"), (Size, "size"),
                  (At, "at"), (OK, "ok"))

// A Content-Disposition value: its type and its parameters (names lower-cased).
struct contentDisposition {
    std::string type;
    std::map<std::string, std::string> params;
};
contentDisposition parseContentDisposition(std::string_view value);
// The file name for a download: the disposition's "filename" or the URL's last element,
// never one that leaves the download folder ("download" instead of an empty name, "." or
// ".."; control characters and NUL become "_").
std::string downloadFilename(std::string_view finalURL, std::string_view disposition);
// Whether the file host wrote `bytes` to `path`; false without the desktop's service caller.
bool fsWriteFileBinary(const std::string& path, std::string_view bytes);
// Appends a record to the download list, keeping the newest kMaxDownloads; failures to read
// or write the list are silent.
void addDownload(nuvelDownload d);
// The current local time as "2006-01-02 15:04:05".
std::string nowStamp();
std::string errorPageHTML(std::string_view address, std::string_view errorText);

// Whether a draw may take up a finished navigation and lay the page out: not while the caller
// holds the window manager's lock.
enum class PageWork : bool { Later = false, Now = true };
// Painting; `c` is the browser's canvas, `chromeTop` the y at which its chrome starts.
void drawBrowser(wm::Canvas& c, browserApp& b, int chromeTop, PageWork work = PageWork::Now);
// Paints a box and its children; box coordinates are page pixels, shown from `scrollTop` in a
// viewport `viewportH` high whose top left is (ox, oy) on the canvas.
void paintBox(wm::Canvas& c, const layout::Box& box, int64_t ox, int64_t oy, int64_t scrollTop,
              int64_t viewportH);
void paintBorders(wm::Canvas& c, const layout::Box& box, int64_t x, int64_t y);
void paintViewSource(const browserApp& b, wm::Canvas& c, int x, int y, int w, int h);
void paintFindHighlights(const browserApp& b, wm::Canvas& c, int64_t x, int64_t y);
void drawLockGlyph(wm::Canvas& c, int x, int y, Color col, bool secure);
// A layout colour on the framebuffer, always opaque.
Color toFbColor(const css::Color& c);

}  // namespace zelko::nuvel::internal
