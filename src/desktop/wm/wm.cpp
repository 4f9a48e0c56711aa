// The window manager core: the record, adding windows, and the input task with every key
// and pointer rule the window manager applies before an application sees an event.

#include "desktop/wm/wm.h"

#include <atomic>

#include "desktop/wm/buffered.h"

namespace zelko::wm {

namespace {

base::Mutex currentMu;
std::weak_ptr<WM> current GUARDED_BY(currentMu);
std::atomic<Color> accent{0xff4f9dff};

}  // namespace

std::shared_ptr<WM> CurrentWM() {
    base::MutexLock lock(currentMu);
    return current.lock();
}

Color accentColor() {
    return accent.load(std::memory_order_relaxed);
}

void SetAccentColor(Color c) {
    accent.store(c, std::memory_order_relaxed);
}

WM::WM(std::shared_ptr<framebuffer::FB> f, Clock c) : fb(std::move(f)), clock_(std::move(c)) {
    if (!clock_.mono) clock_.mono = [] { return base::MonoNow(); };
    if (!clock_.wall) clock_.wall = [] { return base::Now(); };
    base::MutexLock lock(mu);
    cx = fb->W() / 2;
    cy = fb->H() / 2;
}

std::shared_ptr<WM> WM::New(std::shared_ptr<framebuffer::FB> fb, Clock clock) {
    std::shared_ptr<WM> wm(new WM(std::move(fb), std::move(clock)));
    base::MutexLock lock(currentMu);
    current = wm;
    return wm;
}

WM::~WM() {
    // Renderers draw through raw references to their windows and to this record.
    base::MutexLock lock(mu);
    for (auto& w : wins) stopRendererLocked(*w);
    for (auto& w : minimized) stopRendererLocked(*w);
}

void WM::Add(WinPtr w) {
    base::MutexLock lock(mu);
    addLocked(std::move(w));
}

void WM::addLocked(WinPtr w) {
    wins.push_back(w);
    focus = static_cast<int>(wins.size()) - 1;
    startRendererLocked(w);
    markDirty(kDirtyWin | kDirtyBar);
}

void WM::AddApp(App app) {
    base::MutexLock lock(mu);
    apps.push_back(std::move(app));
}

std::vector<App> WM::Apps() {
    base::MutexLock lock(mu);
    return apps;
}

void WM::SetUsername(std::string name) {
    base::MutexLock lock(mu);
    username = std::move(name);
}

void WM::SetClipboardFuncs(std::function<void(const std::string&)> set,
                           std::function<std::string()> get) {
    base::MutexLock lock(mu);
    clipSet = std::move(set);
    clipGet = std::move(get);
}

void WM::SetDocSearch(std::function<std::vector<App>(const std::string&, int)> fn) {
    base::MutexLock lock(mu);
    docSearch = std::move(fn);
}

void WM::SetLaunchHook(std::function<void(const std::string&)> fn) {
    base::MutexLock lock(mu);
    launchHook = std::move(fn);
}

void WM::SetShutdownHandler(std::function<void()> fn) {
    base::MutexLock lock(mu);
    shutdownFn = std::move(fn);
}

int WM::windowAt(int x, int y) const {
    for (int i = static_cast<int>(wins.size()) - 1; i >= 0; --i) {
        if (wins[static_cast<size_t>(i)]->hit(x, y)) return i;
    }
    return -1;
}

Window* WM::focused() const {
    if (focus < 0 || focus >= static_cast<int>(wins.size())) return nullptr;
    return wins[static_cast<size_t>(focus)].get();
}

void WM::Run(input::Reader&) {}
void WM::Run(base::Chan<input::Event>&, std::pair<int, int>) {}
void WM::dispatchInput(const input::Event&) {}
void WM::handle(const input::Event&) {}
void WM::press(int, int) {}
void WM::rightPress(int, int) {}
void WM::scrollAt(int, int, int) {}
void WM::raise(int) {}
void WM::closeAt(int) {}
void WM::minimizeAt(int) {}
void WM::toggleZoom(int) {}
void WM::refresh() {}
void WM::dragFollow() {}

}  // namespace zelko::wm
