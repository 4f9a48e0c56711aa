// The browser's page pipeline: an address becomes a navigation task, the task's result is
// handed to the window thread under navMu, and the next draw makes it the current page.
//
// 1. navigate (window thread): a new sequence number, a task started with its own copies.
// 2. The task: the request through the session (with the fetch's own time limits), for an
//    HTML page the decoded body, its tree and its first style sheets; then, under navMu, the
//    result is kept only when no newer navigation started meanwhile.
// 3. pumpNav (window thread, first thing of every draw) takes the result under navMu and
//    applies it after the lock is released.
// Nothing of this runs under the window manager's lock: the window is buffered, so its
// renderer task draws it.

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/nuvel.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "desktop/wm/window.h"
#include "web/web/web.h"

namespace zelko::nuvel::internal {

namespace {

// The most style sheets the navigation task fetches for one page; layout fetches the rest.
constexpr size_t kPrefetchedSheets = 12;

std::string attr(const html::Node& n, const std::string& name) {
    auto it = n.Attrs.find(name);
    return it == n.Attrs.end() ? std::string() : it->second;
}

}  // namespace

bool isRenderableHTML(std::string_view contentType) {
    if (contentType.empty()) return true;
    std::string t = base::strings::ToLowerASCII(base::strconv::TrimSpace(contentType));
    // No further trimming: a blank before the ";" makes another type.
    t = t.substr(0, t.find(';'));
    return t == "text/html" || t == "application/xhtml+xml";
}

std::string certWarningHTML(const fetch::CertError& e) {
    return "<h2>Your connection is not private</h2><p><b>" + base::strings::HTMLEscape(e.Host) +
           "</b>'s certificate " + base::strings::HTMLEscape(e.Reason) + ".</p>" +
           "<p>Someone could be trying to read or change what this site sends. " +
           "Vorun did not load the page.</p>";
}

std::string errorPageHTML(std::string_view address, std::string_view errorText) {
    return "<p>Could not load " + base::strings::HTMLEscape(address) + "</p><p>" +
           base::strings::HTMLEscape(errorText) + "</p>";
}

layout::SheetMap prefetchStylesheets(const html::Node& root, std::string_view pageURL,
                                     fetch::Session& session) {
    layout::SheetMap sheets;
    const fetch::Origin origin{std::string(pageURL)};
    // Depth first, each node before its children, children in document order; no recursion,
    // for trees of any depth.
    std::vector<const html::Node*> stack{&root};
    while (!stack.empty()) {
        const html::Node* n = stack.back();
        stack.pop_back();
        if (sheets.size() >= kPrefetchedSheets) break;
        if (n->Type == html::NodeType::Element && n->Tag == "link" &&
            base::strings::EqualFoldASCII(attr(*n, "rel"), "stylesheet")) {
            const std::string href = attr(*n, "href");
            if (!href.empty()) {
                const std::string url = web::Resolve(pageURL, href);
                if (!sheets.contains(url)) {
                    auto got = session.Fetch(url, origin);
                    sheets[url] = got.ok() ? std::move(got.value().body) : std::string();
                }
            }
        }
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
    return sheets;
}

navResult loadPage(fetch::Session& session, const std::string& address, Push push,
                   const pageRequest& req) {
    navResult r;
    r.url = address;
    r.push = push;
    try {
        std::map<std::string, std::string> headers;
        if (req.method == "POST") headers["Content-Type"] = "application/x-www-form-urlencoded";
        auto got = session.Do(req.method, address, headers, req.body);
        if (!got.ok()) {
            r.err = got.error();
            return r;
        }
        fetch::Response resp = std::move(got).release_value();
        const std::string contentType = resp.Get("Content-Type");
        if (isRenderableHTML(contentType)) {
            resp.Body = web::DecodeHTML(resp.Body, contentType);
            r.root = web::Parse(resp.Body);
            if (r.root) r.css = prefetchStylesheets(*r.root, resp.FinalURL, session);
        }
        r.resp = std::move(resp);
    } catch (const std::exception& e) {
        navResult failed;
        failed.url = address;
        failed.push = push;
        failed.err = base::Error::New(base::Sprintf("fetch panicked: %v", e.what()));
        return failed;
    }
    return r;
}

void navHandoff::finish(uint64_t seq, navResult r) {
    zelko::base::MutexLock lock(navMu);
    if (navSeq != seq) return;
    navDone = std::move(r);
}

browserApp::browserApp()
    : url(kHomeAddress),
      status("type a URL and press Enter"),
      session(web::NewSession()),
      nav(std::make_shared<navHandoff>()) {}

browserApp::~browserApp() {
    setPage(nullptr);
    // Tasks still inside their fetch end within its time limit; the reaper joins them, so
    // dropping a window never waits for a silent server.
    zelko::base::Retire(std::move(navTasks_));
}

void browserApp::navigate(std::string_view address, Push push, std::string_view method,
                          std::string body) {
    const std::string target(zelko::base::strconv::TrimSpace(address));
    if (target.empty()) return;
    status = "loading " + target + " …";
    secure = false;
    tlsVersion = 0;
    certWarn.clear();
    uint64_t seq = 0;
    {
        zelko::base::MutexLock lock(nav->navMu);
        seq = ++nav->navSeq;
        nav->navBusy = true;
        nav->navDone.reset();
    }
    // Finished tasks are joined at once; running ones keep going, and only the newest one's
    // result is ever taken.
    std::erase_if(navTasks_, [](zelko::base::Task& t) {
        if (!t.Done()) return false;
        t.Join();
        return true;
    });
    // The task has its own copies and the hand-off: nothing of the browser, which it may
    // outlive.
    auto task = zelko::base::Task::Start(
        "nuvel-nav",
        [nav = nav, s = session, target, seq, push,
         req = pageRequest{std::string(method), std::move(body)}](zelko::base::CancelToken& stop) {
            navResult r = loadPage(*s, target, push, req);
            if (stop.IsCanceled()) return;
            nav->finish(seq, std::move(r));
        });
    if (!task.ok()) {
        // Without a task the navigation fails like a fetch, on the error page.
        navResult r;
        r.url = target;
        r.push = push;
        r.err = task.error();
        nav->finish(seq, std::move(r));
        return;
    }
    navTasks_.push_back(std::move(task).release_value());
}

void browserApp::back() {
    if (hist.empty()) {
        status = "no history";
        return;
    }
    std::string prev = std::move(hist.back());
    hist.pop_back();
    navigate(prev, Push::No);
}

bool browserApp::navPending() const {
    zelko::base::MutexLock lock(nav->navMu);
    return nav->navBusy || nav->navDone.has_value();
}

void browserApp::pumpNav() {
    std::optional<navResult> taken;
    {
        zelko::base::MutexLock lock(nav->navMu);
        taken = std::exchange(nav->navDone, std::nullopt);
        if (taken) nav->navBusy = false;
    }
    if (taken) applyNav(std::move(*taken));
}

std::shared_ptr<layout::ImageCache> browserApp::images() const {
    zelko::base::MutexLock lock(nav->navMu);
    return nav->imgs;
}

bool browserApp::needsRedraw() const {
    std::shared_ptr<pageScripts> page;
    {
        zelko::base::MutexLock lock(nav->navMu);
        if (nav->navBusy || nav->navDone.has_value() || layout::Dirty(nav->imgs.get())) return true;
        page = nav->page.lock();
    }
    return page && page->wantsFrames();
}

void browserApp::setPage(std::shared_ptr<pageScripts> p) {
    {
        zelko::base::MutexLock lock(nav->navMu);
        nav->page = p;
    }
    page_ = std::move(p);
}

void browserApp::pumpScripts() {
    if (!page_) return;
    pageScripts::news n = page_->take();
    if (n.dirty) {
        doc.reset();
        layoutW = -1;
    }
    if (n.title) title = std::move(*n.title);
    if (n.err) lastScriptErr = std::move(*n.err);
}

void browserApp::applyNav(navResult r) {
    // 1. A failed fetch shows an error page and changes nothing else.
    if (r.err) {
        const zelko::base::Error& err = *r.err;
        if (auto cert = fetch::AsCertError(err)) {
            certWarn = cert->Reason;
            status = "not secure: " + err.Message();
            domRoot = web::Parse(certWarningHTML(*cert));
            title = "Security warning";
        } else {
            status = "error: " + err.Message();
            domRoot = web::Parse(errorPageHTML(r.url, err.Message()));
            title.clear();
        }
        doc.reset();
        layoutW = -1;
        top = 0;
        return;
    }
    if (!r.resp) return;
    fetch::Response& resp = *r.resp;
    // 2. and 3. Responses that are not pages leave the current page as it was.
    secure = resp.Secure;
    tlsVersion = resp.TLSVersion;
    if (!isRenderableHTML(resp.Get("Content-Type"))) {
        downloadResponse(resp);
        return;
    }
    // 4. and 5. The page.
    if (r.push == Push::Yes && !base.empty()) hist.push_back(base);
    domRoot = r.root ? std::move(r.root) : web::Parse(resp.Body);
    title = domRoot ? web::Title(*domRoot) : std::string();
    lastBody = resp.Body;
    viewSource = false;
    lastScriptErr.clear();
    // 6. The previous page's scripts stop; this page's start on their own task.
    setPage(nullptr);
    if (domRoot) {
        std::vector<std::string> texts = web::Scripts(*domRoot);
        if (!texts.empty()) {
            std::shared_ptr<js::StorageMap>& store = sessionStores[originOf(resp.FinalURL)];
            if (!store) store = std::make_shared<js::StorageMap>();
            setPage(pageScripts::Start({domRoot, resp.FinalURL, std::move(texts), session,
                                        isPrivate, store, storageFiles}));
        }
    }
    // 7. Its address, pictures and style sheets.
    base = resp.FinalURL;
    url = resp.FinalURL;
    {
        auto cache = web::NewImageCache(fetch::Origin{resp.FinalURL});
        zelko::base::MutexLock lock(nav->navMu);
        nav->imgs = std::move(cache);
    }
    cssCache = std::move(r.css);
    doc.reset();
    layoutW = -1;
    top = 0;
    formFocus = -1;
    status = resp.FinalURL;
    // 8.
    if (onNavigate) onNavigate(resp.FinalURL);
}

builtBrowser buildBrowser() {
    builtBrowser b;
    b.app = std::make_shared<browserApp>();
    auto w = std::make_unique<wm::Window>();
    w->X = 64;
    w->Y = 40;
    w->W = 720;
    w->H = 500;
    w->Title = "Vorun";
    w->Animated = true;
    // Drawn by its own renderer task, never under the window manager's lock: layout and
    // the page's first style sheets beyond the prefetched ones run in Draw.
    w->Buffered = true;
    std::shared_ptr<browserApp> app = b.app;
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    // NOTE: the window manager draws the first frame itself as the window is added, under its
    // own lock: that frame shows the browser as it stands and leaves a finished navigation
    // and the layout to the renderer's frames.
    w->Draw = [app, first = true](wm::Canvas& c) mutable {
        drawBrowser(c, *app, 0, first ? PageWork::Later : PageWork::Now);
        first = false;
    };
    w->OnRefresh = [app] {
        if (!app->url.empty()) app->navigate(app->url, Push::No);
    };
    w->OnKey = [app](const input::Event& ev) { app->browserOnKey(ev); };
    w->WantsEscape = [app] { return app->wantsEscape(); };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    w->OnScroll = [app](int n) { app->scroll(int64_t{10} * n); };
    w->OnFind = [app] { app->openFind(); };
    w->OnViewSource = [app] { app->viewSource = !app->viewSource; };
    b.win = std::move(w);
    return b;
}

}  // namespace zelko::nuvel::internal

namespace zelko::nuvel {

std::unique_ptr<wm::Window> NewBrowserWindow(const std::string& address) {
    internal::builtBrowser b = internal::buildBrowser();
    // webshot's pictures show every page at one width, whatever the window's frame.
    b.app->pageW = 700;
    // As if typed into the address bar and entered.
    b.app->url = address;
    b.app->focus = 1;
    b.app->navigate(address, internal::Push::Yes);
    return std::move(b.win);
}

std::unique_ptr<wm::Window> NewVorun() {
    return std::move(internal::buildBrowser().win);
}

}  // namespace zelko::nuvel
