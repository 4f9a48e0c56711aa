/*
 * Keeps the window, desktop, card and clipboard records in memory and answers requests on them.
 * `Handle` picks a handler by operation number; a handler with an argument decodes it before
 * taking `mu_`, so a malformed one is refused with the state untouched. Readers share the lock,
 * writers hold it alone, and replies that carry data are built while it is held, so each shows one
 * consistent state. Desktop switching and window creation meet in `activeDesk_`, which is stamped
 * onto each new window.
 */
#include "core/svc/display/display.h"

#include <new>

#include "base/fmt.h"
#include "core/svc/display/ops.h"

namespace zelko::svc {

namespace {

constexpr size_t kClipHistMax = 20;

// The screen and both cards start in the same mode, 1920x1080 at 96 dpi and 60 Hz; just the output
// name is passed in.
ScreenCfg hdmi(std::string output) {
    return {1920, 1080, 96, 60, std::move(output)};
}

}  // namespace

std::unique_ptr<Display> NewDisplay() {
    std::unique_ptr<Display> d(new Display());
    // No other thread can reach `d` yet; the lock is taken because the members are guarded by
    // `mu_` and `createWindowLocked` requires it.
    base::WriterLock lock(d->mu_);
    d->screen_ = hdmi("HDMI-1");
    d->cards_ = {{0, "card0", hdmi("HDMI-1"), false, {}}, {1, "card1", hdmi("HDMI-2"), false, {}}};
    // Each id must equal its position here, as `switchDesktop` uses the id as an index.
    d->desktops_ = {{0, "Main", true}, {1, "Work", false}, {2, "Media", false}};
    // Set before the windows are created, since creation copies it into them.
    d->activeDesk_ = 0;
    d->createWindowLocked("Terminal", "terminal");
    d->createWindowLocked("Files", "files");
    return d;
}

// Takes the next id, clears the focus on all desktops, then stores the new window as the focused
// one. The position follows from the id: window 1 opens at 130,120 and window 2 at 160,140. The
// counter only grows, so the id of a closed window is not handed out again.
WinInfo Display::createWindowLocked(std::string title, std::string app) {
    const int64_t id = nextWinID_++;
    for (auto& [_, w] : windows_) w.Focused = false;
    WinInfo w{id,    std::move(title), std::move(app), id * 30 + 100, id * 20 + 100, 800, 600, true,
              false, activeDesk_};
    windows_[id] = w;
    return w;
}

Msg Display::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::display::kListWindows:
                return listWindows();
            case ops::display::kOpenWindow:
                return openWindow(request);
            case ops::display::kCloseWindow:
                return closeWindow(request);
            case ops::display::kFocusWindow:
                return focusWindow(request);
            case ops::display::kResizeWindow:
                return resizeWindow(request);
            case ops::display::kListDesktops:
                return listDesktops();
            case ops::display::kAddDesktop:
                return addDesktop(request);
            case ops::display::kSwitchDesktop:
                return switchDesktop(request);
            case ops::display::kScreen:
                return screen();
            case ops::display::kCopy:
                return copy(request);
            case ops::display::kPaste:
                return paste();
            case ops::display::kWhiteThenBlank:
                return whiteThenBlank(request);
            default:
                return errorReply("unknown display operation");
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory in a handler is answered with an error reply instead of unwinding
        // into the caller.
        return errorReply("display: out of memory");
    }
}

Msg Display::listWindows() const {
    std::vector<WinInfo> list;
    base::ReaderLock lock(mu_);
    list.reserve(windows_.size());
    // The map is ordered by id, which gives the list its order.
    for (const auto& [_, w] : windows_) list.push_back(w);
    return reply(ops::display::kListWindows, list);
}

Msg Display::openWindow(const Msg& request) {
    openWindowArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    base::WriterLock lock(mu_);
    return reply(ops::display::kOpenWindow,
                 createWindowLocked(std::move(arg.Title), std::move(arg.App)));
}

Msg Display::closeWindow(const Msg& request) {
    int64_t id = 0;
    if (auto bad = unmarshalArg(request.Data, id)) return *bad;
    base::WriterLock lock(mu_);
    // `erase` returns the number removed, so one call both looks up and closes. No other window
    // takes over the focus.
    if (windows_.erase(id) == 0) return errorReply(base::Sprintf("window %d not found", id));
    return okReply(ops::display::kCloseWindow);
}

Msg Display::focusWindow(const Msg& request) {
    int64_t id = 0;
    if (auto bad = unmarshalArg(request.Data, id)) return *bad;
    base::WriterLock lock(mu_);
    auto it = windows_.find(id);
    // Looked up before any flag is cleared, so an unknown id leaves the focus where it was. The
    // active desktop stays the same even if the window belongs to another.
    if (it == windows_.end()) return errorReply(base::Sprintf("window %d not found", id));
    for (auto& [_, w] : windows_) w.Focused = false;
    it->second.Focused = true;
    it->second.Minimized = false;
    return okReply(ops::display::kFocusWindow);
}

Msg Display::resizeWindow(const Msg& request) {
    resizeWindowArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    // The size is judged before the id, so a bad size on an unknown window is reported as a bad
    // size.
    if (arg.W < 1 || arg.H < 1) return errorReply("width and height must be positive");
    base::WriterLock lock(mu_);
    auto it = windows_.find(arg.ID);
    if (it == windows_.end()) return errorReply("window not found");
    it->second.W = arg.W;
    it->second.H = arg.H;
    return okReply(ops::display::kResizeWindow);
}

Msg Display::listDesktops() const {
    base::ReaderLock lock(mu_);
    return reply(ops::display::kListDesktops, desktops_);
}

Msg Display::addDesktop(const Msg& request) {
    std::string name;
    if (auto bad = unmarshalArg(request.Data, name)) return *bad;
    if (name.empty()) return errorReply("desktop name cannot be empty");
    base::WriterLock lock(mu_);
    // The size before the append is the new position: with three desktops the next gets id 3. This
    // holds because no operation removes a desktop.
    Desktop d{static_cast<int64_t>(desktops_.size()), std::move(name), false};
    desktops_.push_back(d);
    return reply(ops::display::kAddDesktop, d);
}

Msg Display::switchDesktop(const Msg& request) {
    int64_t id = 0;
    if (auto bad = unmarshalArg(request.Data, id)) return *bad;
    base::WriterLock lock(mu_);
    // Checked before the flags are cleared and before the cast to `size_t`, so -1 cannot turn into
    // a huge index. With three desktops, 0 to 2 pass.
    if (id < 0 || id >= static_cast<int64_t>(desktops_.size())) {
        return errorReply("invalid desktop id");
    }
    // The `Active` flags and `activeDesk_` must change together: listings show the flags, while
    // new windows take their desktop from `activeDesk_`.
    for (Desktop& d : desktops_) d.Active = false;
    desktops_[static_cast<size_t>(id)].Active = true;
    activeDesk_ = id;
    return okReply(ops::display::kSwitchDesktop);
}

Msg Display::screen() const {
    base::ReaderLock lock(mu_);
    return reply(ops::display::kScreen, screen_);
}

Msg Display::copy(const Msg& request) {
    std::string text;
    if (auto bad = unmarshalArg(request.Data, text)) return *bad;
    base::WriterLock lock(mu_);
    // Copied first, because the next line moves `text` away.
    clipboard_ = text;
    clipHist_.push_back(std::move(text));
    // Each copy adds one entry, so dropping one is enough: the 21st copy pushes out the first.
    if (clipHist_.size() > kClipHistMax) clipHist_.pop_front();
    return okReply(ops::display::kCopy);
}

Msg Display::paste() const {
    base::ReaderLock lock(mu_);
    return reply(ops::display::kPaste, clipboard_);
}

Msg Display::whiteThenBlank(const Msg& request) {
    whiteThenBlankArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    base::WriterLock lock(mu_);
    if (arg.Card < 0 || arg.Card >= static_cast<int64_t>(cards_.size())) {
        return errorReply(base::Sprintf("invalid card index: %d (use 0 or 1)", arg.Card));
    }
    CardState& card = cards_[static_cast<size_t>(arg.Card)];
    // Only the record changes. No operation clears `Blanked` again, and a repeated call just
    // renews the time.
    card.Blanked = true;
    card.LastWhite = base::Now();
    return reply(ops::display::kWhiteThenBlank,
                 whiteThenBlankResult{true, card.Name, "white screen drawn, display blanked"});
}

}  // namespace zelko::svc
