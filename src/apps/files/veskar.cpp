// Browsing, the viewer and its formatter, drawing and the keys of the file manager.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apps/files/files.h"
#include "apps/files/internal/veskar.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "hid/input/keys.h"
#include "platform/goformat/goformat.h"

namespace zelko::files {

namespace internal {

namespace {

constexpr int kRowH = 14;
// Compared with the raw key code: the viewer's keys are matched by code, while the browser's
// letters go through input::Rune.
constexpr uint16_t kKeyF = 33;

// Works byte by byte. The cast to unsigned char is required, because tolower is undefined for the
// negative values a char above 127 can have.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string joined(std::string_view dir, std::string_view name) {
    return base::CleanPath(base::JoinPath(dir, name));
}

// The format task's stack: the formatter parses input of any depth.
constexpr size_t kFormatStack = size_t{64} << 20;

}  // namespace

// One decimal from 1024 up: 1023 gives "1023B", 1536 gives "1.5K" and 1048576 gives "1.0M".
std::string formatSize(int64_t n) {
    if (n > 1048575) return base::Sprintf("%.1fM", static_cast<double>(n) / 1048576.0);
    if (n < 1024) return base::Sprintf("%dB", n);
    return base::Sprintf("%.1fK", static_cast<double>(n) / 1024.0);
}

// True if name is exactly one path element, so joining it to a folder stays in that folder. The
// explicit length 2 keeps the NUL in the search set; without it the literal would end at the
// slash.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

veskarApp::veskarApp() : formatter([](std::string_view src) { return goformat::Format(src); }) {}

// A format may still be running here. It works on its own copies and reports through slot, so it
// does not touch the window's members.
veskarApp::~veskarApp() {
    base::Retire(std::move(fmtTask));
}

// Folders first, then by name without regard to case: "b.txt", "A.txt" and folder "src" come out
// as src, A.txt, b.txt.
void sortEntries(std::vector<svc::DirEntry>& entries) {
    // Each name's lower-case form once, not once per comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); i++) keys.emplace_back(lower(entries[i].Name), i);
    // The comparison reads entries through the stored index, so entries must stay untouched until
    // the sort is done. Names differing only in case fall back to the exact name, which keeps
    // their order the same on each reload.
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const svc::DirEntry& ea = entries[a.second];
        const svc::DirEntry& eb = entries[b.second];
        if (ea.IsDir != eb.IsDir) return ea.IsDir;
        if (a.first != b.first) return a.first < b.first;
        return ea.Name < eb.Name;
    });
    std::vector<svc::DirEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

// Refills entries from cwd. It leaves sel, top and status alone, so callers can set a message
// before or after it, and must adjust the selection themselves.
void veskarApp::load() {
    // Cleared before anything can fail: after a failed listing the window shows an empty folder,
    // not the old folder's rows, whose names would be joined to the new cwd.
    entries.clear();
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return;
    svc::FsClient fs(*caller);
    auto list = fs.List(cwd);
    if (!list.ok()) return;
    entries = std::move(list.value());
    // A name that is not one element of this folder would lead every later join (open, copy,
    // delete) somewhere else: such rows are not shown at all.
    std::erase_if(entries, [](const svc::DirEntry& e) { return !isPlainName(e.Name); });
    sortEntries(entries);
}

// Reads a file of the current folder into the viewer. If the read fails nothing is changed, and
// the browser stays on screen.
void veskarApp::openFile(const std::string& name) {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return;
    const std::string path = joined(cwd, name);
    svc::FsClient fs(*caller);
    // The bytes as they are: the text form of a read turns bytes that are not UTF-8 into
    // U+FFFD, which a save would then write back.
    auto bytes = fs.ReadBinary(path);
    if (!bytes.ok()) return;
    // Has to be decided before the bytes are moved into viewText below. False means the text shown
    // differs from the file, and gofmtView then refuses to format and save it.
    viewExact = base::utf8::Valid(*bytes);
    isGo = name.ends_with(".go");
    view.emplace();
    if (isGo) view->Lang = "go";
    viewText = viewExact ? std::move(bytes.value()) : base::utf8::ToValid(*bytes);
    view->SetText(viewText);
    viewPath = path;
    viewName = name;
    status = isGo ? "f: gofmt   Esc: back" : "Esc: back";
}

// Starts a format of the open Go file on a task of its own, so the window keeps answering. The
// result comes back through slot and is applied and saved by collectFormat. Does nothing while a
// run is under way.
void veskarApp::gofmtView() {
    if (!view || !isGo || fmtRunning) return;
    if (!viewExact) {
        status = "gofmt: " + viewName + " is not valid UTF-8 text: not formatted, nothing saved";
        return;
    }
    uint64_t seq = 0;
    const auto deadline = std::chrono::steady_clock::now() + formatLimit;
    {
        base::MutexLock lock(slot->mu);
        // Gives this run its own number, so a result from an abandoned run is recognised as stale.
        // Run 1 given up makes seq 2, the next run gets 3, and when run 1 ends at last it finds 3
        // and stores nothing.
        seq = ++slot->seq;
        slot->done.reset();
        slot->deadline = deadline;
    }
    // The task holds its own copies and the hand-off, nothing of the window.
    auto started = base::Task::Start(
        "veskar-gofmt",
        [slot = slot, fn = formatter, src = viewText, seq](base::CancelToken&) {
            formatDone out;
            try {
                auto r = fn(src);
                if (r.ok()) {
                    out.text = std::move(r.value());
                } else {
                    out.err = r.error().Message();
                }
            } catch (const std::bad_alloc&) {
                out.err = "out of memory";
            }
            base::MutexLock lock(slot->mu);
            // Number and result are handled under one lock, so dropFormat cannot come between the
            // test and the store.
            if (slot->seq == seq) slot->done = std::move(out);
        },
        kFormatStack);
    if (!started.ok()) {
        {
            base::MutexLock lock(slot->mu);
            // A deadline left behind would pass with no run to clear it: needsRedraw would then
            // stay true, since collectFormat returns early when nothing is running.
            slot->deadline.reset();
        }
        status = "gofmt: " + started.error().Message();
        return;
    }
    base::Retire(std::move(fmtTask));
    fmtTask = std::move(started).release_value();
    fmtRunning = true;
    status = "formatting…";
}

// Gives up the current run. The formatter is not interrupted; raising seq disowns its result, and
// clearing done removes one that has already arrived. After this a new run may start.
void veskarApp::dropFormat() {
    if (!fmtRunning) return;
    {
        base::MutexLock lock(slot->mu);
        slot->seq++;
        slot->done.reset();
        slot->deadline.reset();
    }
    base::Retire(std::move(fmtTask));
    fmtRunning = false;
}

// Takes in a finished or overdue run on the window's thread; key and draw both call it first. The
// lock covers only the hand-off, so the file write below does not hold up the task.
void veskarApp::collectFormat() {
    if (!fmtRunning) return;
    std::optional<formatDone> out;
    bool overdue = false;
    {
        base::MutexLock lock(slot->mu);
        out = std::move(slot->done);
        // Moving from an optional leaves it engaged, so without this reset needsRedraw would go on
        // reporting a result.
        slot->done.reset();
        if (out) {
            slot->deadline.reset();
        } else {
            // Looked at only when there is no result, so a run that finished late but before this
            // check still counts.
            overdue = slot->deadline && std::chrono::steady_clock::now() >= *slot->deadline;
        }
    }
    if (!out) {
        if (overdue) {
            dropFormat();
            status = "gofmt: timed out after " + base::FormatDuration(formatLimit);
        }
        return;
    }
    fmtRunning = false;
    base::Retire(std::move(fmtTask));
    // A view that closed took the run with it (dropFormat), so the view here is the one the
    // run started from.
    if (!view) return;
    // A formatter error, such as one for source it cannot parse, leaves both the view and the file
    // as they were.
    if (!out->text) {
        status = "gofmt: " + out->err;
        return;
    }
    // Scroll moves by an amount, so the old position is remembered and added back after the new
    // text is set.
    const int keepTop = view->top;
    view->SetText(*out->text);
    view->Scroll(keepTop);
    // Replaced before the save is tried, so after a failed save the formatted text stays on
    // screen, and pressing f again formats and saves that.
    viewText = std::move(*out->text);
    // Without a caller nothing was saved, and the status must not say it was.
    const auto caller = deskenv::Svc();
    if (caller == nullptr) {
        status = "gofmt ok, save failed: no filesystem service";
        return;
    }
    svc::FsClient fs(*caller);
    if (auto saved = fs.WriteFile(viewPath, viewText); !saved.ok()) {
        status = "gofmt ok, save failed: " + saved.error().Message();
        return;
    }
    status = "gofmt ✓ formatted & saved";
}

// Only looks, and takes the lock because the task writes done from its own thread. It stays true
// until the draw it causes runs collectFormat, which clears done or the deadline.
bool veskarApp::needsRedraw() const {
    base::MutexLock lock(slot->mu);
    if (slot->done) return true;
    return slot->deadline && std::chrono::steady_clock::now() >= *slot->deadline;
}

// The run is dropped first, so its result cannot be applied to, or saved over, a file opened
// later.
void veskarApp::closeView() {
    dropFormat();
    view.reset();
    viewText.clear();
    status.clear();
}

// The selection and scroll position index the old list, so they start over. clip is kept, which is
// what lets an entry be picked in one folder and pasted in another.
void veskarApp::changeDir(std::string dir) {
    cwd = std::move(dir);
    sel = 0;
    top = 0;
    load();
}

bool veskarApp::wantsEscape() const {
    // Browsing at "/" with nothing held, the way back to "/" leads nowhere.
    return view || prompt || !confirmPath.empty() || clip || cwd != "/";
}

// Sends a key to the first state that is active: viewer, prompt, delete question, then browser. A
// key goes to one of them only, so typing "d" in a prompt cannot start a delete.
void veskarApp::key(const input::Event& ev) {
    // Runs before the Value test and the dispatch, so the key acts on the present state: f pressed
    // just after a run ended starts a new one.
    collectFormat();
    if (ev.Value == 0) return;
    if (view) {
        switch (ev.Code) {
            case input::kKeyEsc:
                // A first Esc gives up a running format and keeps the file open.
                if (fmtRunning) {
                    dropFormat();
                    status = "gofmt cancelled";
                } else {
                    closeView();
                }
                break;
            // Unlike Esc, leaves the file at once even while a format is running; closeView drops
            // the run.
            case input::kKeyBackspace:
                closeView();
                break;
            case kKeyF:
                gofmtView();
                break;
            case input::kKeyUp:
                view->Scroll(-1);
                break;
            case input::kKeyDown:
                view->Scroll(1);
                break;
            default:
                break;
        }
        return;
    }
    const auto [ch, hasChar] = input::Rune(ev.Code, false);
    if (prompt) {
        promptKey(hasChar ? ch : 0, ev.Code == input::kKeyEnter, ev.Code == input::kKeyBackspace,
                  ev.Code == input::kKeyEsc);
        return;
    }
    if (!confirmPath.empty()) {
        // Anything but y cancels, including keys without a character such as the arrows, and that
        // key has no other effect.
        if (hasChar && (ch == U'y' || ch == U'Y')) {
            confirmDelete();
        } else {
            confirmPath.clear();
            status = "delete cancelled";
        }
        return;
    }
    browseKey(ev);
}

void veskarApp::browseKey(const input::Event& ev) {
    const int n = static_cast<int>(entries.size());
    switch (ev.Code) {
        case input::kKeyEsc:
            // The first Esc only lets go of the held entry; the next one goes to "/".
            if (clip) {
                clip.reset();
                status = "cancelled";
            } else {
                changeDir("/");
            }
            return;
        case input::kKeyBackspace:
            // Cleaning resolves the "..", so cwd "/a/b" becomes "/a".
            if (cwd != "/") changeDir(joined(cwd, ".."));
            return;
        case input::kKeyEnter: {
            const svc::DirEntry* e = current();
            if (e == nullptr) return;
            if (e->IsDir) {
                // joined builds a new string before changeDir clears the entries that e points
                // into.
                changeDir(joined(cwd, e->Name));
            } else {
                openFile(e->Name);
            }
            return;
        }
        case input::kKeyUp:
            if (sel > 0) sel--;
            return;
        case input::kKeyDown:
            // In an empty folder n - 1 is -1, so sel stays at 0.
            if (sel < n - 1) sel++;
            return;
        default:
            break;
    }
    const auto [ch, hasChar] = input::Rune(ev.Code, false);
    if (!hasChar) return;
    switch (ch) {
        case U'c':
        case U'C':
            pick(false);
            break;
        case U'x':
        case U'X':
            pick(true);
            break;
        case U'v':
        case U'V':
            paste();
            break;
        case U'r':
        case U'R':
            askRename();
            break;
        case U'n':
        case U'N':
            askNewDir();
            break;
        case U'd':
        case U'D':
            askDelete();
            break;
        case U'g':
        case U'G':
            load();
            status = "refreshed";
            break;
        default:
            break;
    }
}

void veskarApp::draw(wm::Canvas& c) {
    collectFormat();
    if (view) {
        drawViewer(c, c.W, c.H);
    } else {
        drawBrowser(c, c.W, c.H);
    }
}

void veskarApp::drawBrowser(wm::Canvas& c, int w, int h) {
    c.Fill(kBackground);
    for (int y = 0; y < h; y += 18) c.FillRect(0, y, w, 1, kRule);

    c.FillRect(0, 0, w, 20, kBand);
    c.FillRect(0, 19, w, 1, kBright);
    c.Text(8, 5, "⊛ " + cwd, kBright, 1);
    const int count = static_cast<int>(entries.size());
    const std::string items = base::Sprintf("%d items", count);
    c.Text(w - 8 * static_cast<int>(items.size()) - 8, 5, items, kDim, 1);

    // What remains after the header and the two footer lines: a height of 360 gives (360 - 52) /
    // 14 = 22 rows. Never negative in a very low window.
    const int rows = std::max(0, (h - 52) / kRowH);
    // Scrolls just far enough to show the selection: with 22 rows, top 0 and sel 22, top becomes
    // 1. The second test must follow, as it also corrects top when rows is 0.
    if (sel >= top + rows) top = sel - rows + 1;
    if (sel < top) top = sel;
    top = std::max(top, 0);
    for (int i = 0; i < rows && top + i < count; i++) {
        const svc::DirEntry& e = entries[static_cast<size_t>(top + i)];
        const bool selected = top + i == sel;
        if (selected) c.FillRect(0, kRowH * i + 23, w, kRowH, kSelBar);
        const int y = kRowH * i + 24;
        c.Text(8, y, e.IsDir ? "d" : "-", kDim, 1);
        const Color nameColor = selected ? kHighlight : (e.IsDir ? kFolder : kFile);
        c.Text(22, y, e.IsDir ? e.Name + "/" : e.Name, nameColor, 1);
        if (!e.IsDir && e.Size > 0) {
            const std::string size = formatSize(e.Size);
            c.Text(w - 8 * static_cast<int>(size.size()) - 8, y, size, kDim, 1);
        }
    }
    if (count > rows && count > 0) {
        // The bar maps the list onto h - 52 pixels. With h 360, 44 entries, 22 rows and top 11,
        // the thumb starts at 308 * 11 / 44 + 24 = 101 and is 154 high; long lists keep at least
        // 6.
        const int thumbY = (h - 52) * top / count + 24;
        const int thumbH = std::max(6, (h - 52) * rows / count);
        c.FillRect(w - 3, thumbY, 2, thumbH, kDim);
    }

    c.FillRect(0, h - 28, w, 28, kBand);
    c.FillRect(0, h - 28, w, 1, kDim);
    // Characters that fit at 6 pixels each with 8 free on both sides: 77 for a width of 480.
    const int n = (w - 16) / 6;
    // One line serves three uses: a prompt hides the status, and a status hides the reminder of
    // the held entry, which shows once the status is empty.
    if (prompt) {
        c.Text(8, h - 24, prompt->label + ": " + prompt->buf + "_", kHighlight, 1);
    } else if (!status.empty()) {
        c.Text(8, h - 24, deskenv::Trunc(status, n), confirmPath.empty() ? kBright : kHighlight, 1);
    } else if (clip) {
        c.Text(8, h - 24, "holding " + clip->name + " — v pastes it here", kBright, 1);
    }
    c.Text(8, h - 10, deskenv::Trunc(kKeyHelp, n), kDim, 1);
}

void veskarApp::drawViewer(wm::Canvas& c, int w, int h) {
    c.Fill(kBackground);
    c.FillRect(0, 0, w, 20, kBand);
    c.FillRect(0, 19, w, 1, kBright);
    c.Text(8, 5, std::string(isGo ? "go" : "≡") + " " + viewName, kBright, 1);
    // Starts below the header and ends at h - 14, where the footer begins. The sub-canvas has its
    // own origin, so the view is placed at 0, 0; setting the size on each draw lets it follow the
    // window.
    wm::Canvas area = c.View(4, 22, w - 8, h - 36);
    view->SetRect(0, 0, area.W, area.H);
    view->Draw(area);
    c.FillRect(0, h - 14, w, 14, kBand);
    c.FillRect(0, h - 14, w, 1, kDim);
    c.Text(8, h - 10, status, kDim, 1);
}

// Builds the app and its window. The callbacks each hold a shared pointer to the app, so it lives
// as long as the window does, even if the caller drops the app pointer returned beside it.
builtVeskar buildVeskar(const std::string& dir) {
    builtVeskar b;
    b.app = std::make_shared<veskarApp>();
    // Must be set before load, which lists whatever cwd names.
    b.app->cwd = dir;
    b.app->load();
    auto w = std::make_unique<wm::Window>();
    w->X = 80;
    w->Y = 50;
    w->W = 480;
    w->H = 360;
    w->Title = "Files";
    w->Buffered = true;
    // Not an animation: the periodic check only lets a finished or overdue format be taken
    // in without waiting for the next key.
    w->Animated = true;
    std::shared_ptr<veskarApp> app = b.app;
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app](const input::Event& ev) { app->key(ev); };
    w->WantsEscape = [app] { return app->wantsEscape(); };
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> New() {
    // Only the window is kept; its callbacks keep the app alive.
    return internal::buildVeskar("/").window;
}

}  // namespace zelko::files
