/*
 * Runs a window that lists a directory and shows one picture from it. Keys move through the list
 * or ask for a file, and startLoad reads and decodes on a background task so that drawing does not
 * wait for it. The task shares only the slot with the viewer: it leaves its outcome there under
 * the mutex, and collect, called first by both key and draw, moves it into the viewer's own
 * fields. A sequence number in the slot keeps an outdated load from being shown. Whether img is
 * set decides between picture and list.
 */
#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apps/media/internal/viewer.h"
#include "apps/media/media.h"
#include "base/file.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "graphics/image/registry.h"
#include "hid/input/keys.h"
#include "media/webp/webp.h"

namespace zelko::mediaapps {

namespace internal {

namespace {

constexpr int kRowH = 14;

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which non-ASCII bytes become where char is signed.
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string joined(std::string_view dir, std::string_view name) {
    return base::CleanPath(base::JoinPath(dir, name));
}

}  // namespace

// Looks at the last extension only, ignoring case, so "a.tar.PNG" counts. It only decides the "* "
// mark in the list; opening a file does not depend on it.
bool isPictureName(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = lower(name.substr(dot));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

base::Result<image::RGBA> decodeToRGBA(std::string_view bytes) {
    // The program registers WebP at start; doing it here too keeps the viewer independent of
    // the order things start in (it is idempotent).
    webp::Register();
    auto decoded = image::Decode(bytes);
    if (!decoded.ok()) return decoded.error();
    return std::move(decoded.value().img);
}

// Returns the first candidate that reads and decodes. If none does, img stays empty and status
// describes the last failure. Cancellation is checked only between candidates, so a read or decode
// already under way runs to its end first.
loadOutcome loadPictures(svc::Caller& caller, const std::string& dir,
                         const std::vector<candidate>& candidates, base::CancelToken* stop) {
    svc::FsClient fs(caller);
    loadOutcome out;
    for (const candidate& c : candidates) {
        if (stop != nullptr && stop->IsCanceled()) break;
        auto bytes = fs.ReadBinary(joined(dir, c.name));
        if (!bytes.ok()) {
            // The client gives Malformed for a reply that is no JSON string or no base64.
            const bool corrupt = bytes.error().Code() == base::ErrorCode::Malformed;
            out.status = (corrupt ? "corrupt read: " : "read failed: ") + bytes.error().Message();
            continue;
        }
        std::string why;
        try {
            auto pic = decodeToRGBA(bytes.value());
            if (pic.ok()) {
                out.img = std::move(pic.value());
                out.pos = c.pos;
                out.name = c.name;
                // An earlier candidate may have failed and left its message here.
                out.status.clear();
                return out;
            }
            why = pic.error().Message();
        } catch (const std::bad_alloc&) {
            // A picture within the decoders' limits can still be more than this process can
            // hold: it is refused like any other that does not decode.
            why = "out of memory";
        }
        out.status = c.name + ": not an image (" + why + ")";
    }
    return out;
}

imageViewerApp::~imageViewerApp() {
    base::Retire(std::move(task));
}

void imageViewerApp::load() {
    // Emptied before anything can fail, so a missing caller or a failed listing shows an empty
    // directory instead of the previous one's entries.
    entries.clear();
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return;
    svc::FsClient fs(*caller);
    auto list = fs.List(cwd);
    if (!list.ok()) return;
    entries = std::move(list.value());
    // Directories come first, then names without regard to case. The raw name breaks ties, so "A"
    // always lands before "a" and the order is the same on each load.
    std::sort(entries.begin(), entries.end(), [](const svc::DirEntry& a, const svc::DirEntry& b) {
        if (a.IsDir != b.IsDir) return a.IsDir;
        const std::string la = lower(a.Name), lb = lower(b.Name);
        if (la != lb) return la < lb;
        return a.Name < b.Name;
    });
}

void imageViewerApp::open(const std::string& name) {
    startLoad({candidate{sel, name}}, name);
}

void imageViewerApp::openRelative(int step) {
    const int n = static_cast<int>(entries.size());
    if (n == 0) return;
    // Every position once, the starting one last: when nothing else opens, the picture
    // being shown opens again.
    std::vector<candidate> candidates;
    int pos = sel;
    for (int i = 0; i < n; i++) {
        // The second modulo handles steps below zero, since % keeps the sign in C++: with n = 3,
        // pos = 0 and step = -1, -1 % 3 is -1, adding 3 gives 2. With n = 4, sel = 1 and step = 1,
        // the positions visited are 2, 3, 0, 1.
        pos = ((pos + step) % n + n) % n;
        if (entries[static_cast<size_t>(pos)].IsDir) continue;
        candidates.push_back({pos, entries[static_cast<size_t>(pos)].Name});
    }
    if (candidates.empty()) return;
    // Copied out before the call, because the vector it comes from is moved in the same statement.
    std::string first = candidates.front().name;
    startLoad(std::move(candidates), std::move(first));
}

void imageViewerApp::startLoad(std::vector<candidate> candidates, std::string shownName) {
    std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (caller == nullptr) return;
    uint64_t seq = 0;
    {
        base::MutexLock lock(slot->mu);
        // From here on the number held by any earlier task no longer matches, and a result it
        // already left is discarded.
        seq = ++slot->seq;
        slot->done.reset();
    }
    // The task holds its own copies and the hand-off, nothing of the viewer.
    auto started = base::Task::Start(
        "imageview-load", [slot = slot, caller, dir = cwd, candidates = std::move(candidates),
                           seq](base::CancelToken& stop) {
            loadOutcome out = loadPictures(*caller, dir, candidates, &stop);
            if (stop.IsCanceled()) return;
            base::MutexLock lock(slot->mu);
            // Compared under the same lock that guards the increment, so a load replaced after the
            // cancel check above still cannot deliver its picture.
            if (slot->seq == seq) slot->done = std::move(out);
        });
    if (!started.ok()) {
        status = "read failed: " + started.error().Message();
        return;
    }
    base::Retire(std::move(task));
    task = std::move(started).release_value();
    loadingName = std::move(shownName);
}

void imageViewerApp::collect() {
    std::optional<loadOutcome> out;
    {
        base::MutexLock lock(slot->mu);
        out = std::move(slot->done);
        // Moving from an optional leaves it engaged, so without the reset needsRedraw would stay
        // true and the next collect would take a moved-from outcome.
        slot->done.reset();
    }
    if (!out) return;
    loadingName.clear();
    if (out->img) {
        img = std::move(out->img);
        viewName = std::move(out->name);
        // The selection follows the picture, so going back to the list highlights the file last
        // shown, and the next step starts from there.
        sel = out->pos;
        status.clear();
        return;
    }
    if (!out->status.empty()) status = std::move(out->status);
}

// Only peeks at the slot; the outcome stays there until draw or key collects it.
bool imageViewerApp::needsRedraw() const {
    base::MutexLock lock(slot->mu);
    return slot->done.has_value();
}

void imageViewerApp::waitLoaded() {
    // Blocks the calling thread until the task ends, then takes in its outcome at once.
    task.Join();
    collect();
}

void imageViewerApp::changeDir(std::string dir) {
    cwd = std::move(dir);
    // An index into the old listing may not exist in the new one. load reads cwd, so the path has
    // to be set before it runs.
    sel = 0;
    top = 0;
    load();
}

void imageViewerApp::key(const input::Event& ev) {
    // Comes first so that the key acts on the result of a load that has just finished.
    collect();
    if (ev.Value == 0) return;
    if (loading()) {
        // While a file loads only Esc acts: it abandons the load, whose outcome is dropped.
        if (ev.Code == input::kKeyEsc) {
            {
                base::MutexLock lock(slot->mu);
                // The task may be past its last cancel check, so the number is raised to make its
                // outcome a mismatch.
                slot->seq++;
                slot->done.reset();
            }
            base::Retire(std::move(task));
            loadingName.clear();
        }
        return;
    }
    if (img) {
        switch (ev.Code) {
            case input::kKeyEsc:
            case input::kKeyBackspace:
                img.reset();
                status.clear();
                break;
            case input::kKeyUp:
            case input::kKeyLeft:
                openRelative(-1);
                break;
            case input::kKeyRight:
            case input::kKeyDown:
                openRelative(1);
                break;
            default:
                break;
        }
        return;
    }
    const int n = static_cast<int>(entries.size());
    switch (ev.Code) {
        case input::kKeyEsc:
            changeDir("/");
            break;
        case input::kKeyBackspace: {
            std::string parent = joined(cwd, "..");
            // An unchanged path means there is nothing higher to go to; the selection and scroll
            // position then stay as they are.
            if (parent != cwd) changeDir(std::move(parent));
            break;
        }
        case input::kKeyEnter:
        case input::kKeyKPEnter: {
            if (sel < 0 || sel >= n) break;
            // A copy, since changeDir empties entries.
            const svc::DirEntry e = entries[static_cast<size_t>(sel)];
            if (e.IsDir) {
                changeDir(joined(cwd, e.Name));
            } else {
                open(e.Name);
            }
            break;
        }
        case input::kKeyUp:
            if (sel > 0) sel--;
            break;
        case input::kKeyDown:
            // With an empty list n - 1 is -1, so sel stays at 0.
            if (sel < n - 1) sel++;
            break;
        default:
            break;
    }
}

void imageViewerApp::drawChrome(wm::Canvas& c, int w, int h, std::string_view title,
                                std::string_view foot) {
    c.Fill(kBackground);
    c.FillRect(0, 0, w, 20, kBar);
    c.FillRect(0, 19, w, 1, kAccent);
    c.Text(8, 5, std::string("⊛ ") + std::string(title), kAccent, 1);
    c.FillRect(0, h - 14, w, 14, kBar);
    c.FillRect(0, h - 14, w, 1, kDim);
    // While a load runs, its message replaces whatever footer the caller passed.
    const std::string text = loading() ? "loading " + loadingName + "…" : std::string(foot);
    c.Text(8, h - 10, text, kDim, 1);
}

void imageViewerApp::drawList(wm::Canvas& c, int w, int h) {
    drawChrome(c, w, h, cwd, status.empty() ? kListHelp : std::string_view(status));
    // 38 is the 24 pixels above the first row's text plus the 14 of the footer. A height of 360
    // gives 322 / 14 = 23 rows.
    const int visible = (h - 38) / kRowH;
    // Scrolls just far enough to keep the selection visible: with 23 rows and top = 0, selecting
    // entry 23 moves top to 1.
    if (sel >= top + visible) top = sel - visible + 1;
    if (sel < top) top = sel;
    top = std::max(top, 0);
    const int n = static_cast<int>(entries.size());
    for (int i = 0; i < visible && top + i < n; i++) {
        const svc::DirEntry& e = entries[static_cast<size_t>(top + i)];
        if (top + i == sel) c.FillRect(0, 23 + kRowH * i, w, kRowH, kSelected);
        const int y = 24 + kRowH * i;
        if (e.IsDir) {
            c.Text(8, y, e.Name + "/", kDirectory, 1);
        } else {
            c.Text(8, y, (isPictureName(e.Name) ? "* " : "") + e.Name, kText, 1);
        }
    }
}

void imageViewerApp::drawViewer(wm::Canvas& c, int w, int h) {
    const std::string foot = std::to_string(img->W()) + "x" + std::to_string(img->H()) +
                             "  ·  ←→ prev/next  ·  Esc back";
    drawChrome(c, w, h, viewName, foot);
    // The title bar takes 20 pixels and the footer 14; the 20 is added back to y below.
    const int areaH = h - 34;
    const fitted f = fitSize(img->W(), img->H(), w, areaH);
    const int x = (w - f.w) / 2, y = (areaH - f.h) / 2 + 20;
    // A picture that fits is drawn from the record itself, without a copy.
    if (f.w == img->W() && f.h == img->H()) {
        c.DrawImage(x, y, &*img);
    } else {
        // Must be given the same bounds as fitSize above, because x and y were centred from that
        // size.
        const image::RGBA small = FitImage(*img, w, areaH);
        c.DrawImage(x, y, &small);
    }
}

void imageViewerApp::draw(wm::Canvas& c) {
    collect();
    if (img) {
        drawViewer(c, c.W, c.H);
    } else {
        drawList(c, c.W, c.H);
    }
}

builtImageViewer buildImageViewer(const std::string& dir) {
    builtImageViewer b;
    b.app = std::make_shared<imageViewerApp>();
    // load lists cwd, so the directory is set first.
    b.app->cwd = dir;
    b.app->load();
    auto w = std::make_unique<wm::Window>();
    w->X = 90;
    w->Y = 60;
    w->W = 480;
    w->H = 360;
    w->Title = "Image Viewer";
    w->Buffered = true;
    // Not an animation: the periodic check only lets a finished load be drawn without
    // waiting for the next key.
    w->Animated = true;
    // Each callback holds a shared reference, so the viewer lives as long as the window's
    // callbacks, even when the caller drops app as NewImageViewer does.
    std::shared_ptr<imageViewerApp> app = b.app;
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app](const input::Event& ev) { app->key(ev); };
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewImageViewer() {
    return internal::buildImageViewer("/").window;
}

}  // namespace zelko::mediaapps
