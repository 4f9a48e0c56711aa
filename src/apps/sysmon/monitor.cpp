// The compositor monitor: the window manager's telemetry, the display output, the input
// devices and event log, a plan and a list of the surfaces, the kernel's objects and the
// machine's diagnostics, redrawn at the window manager's animation pace.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "apps/sysmon/internal/monitor.h"
#include "apps/sysmon/sysmon.h"
#include "base/fmt.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/ui/ui.h"
#include "desktop/wm/wm.h"
#include "hid/input/keys.h"

namespace zelko::sysmon {

namespace internal {

namespace {

constexpr uint16_t kEvKey = 1;
// A press carries value 1, a release 0 and a repeat 2, so onKey moves one step per stroke however
// long the key is held.
constexpr int32_t kPress = 1;
// The figure shown for what nothing measured.
constexpr std::string_view kUnmeasured = "—";

// `s` cut to at most `n` bytes, never inside a UTF-8 sequence.
std::string headBytes(std::string_view s, size_t n) {
    // This return also keeps s[n] below in range. Cutting the three bytes of "aé" to 2 finds a
    // continuation byte at index 2, steps back to 1 and returns "a".
    if (s.size() <= n) return std::string(s);
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) n--;
    return std::string(s.substr(0, n));
}

// A pixel offset: a product with the stage's scale, truncated toward zero.
int scaled(int v, double s) {
    return static_cast<int>(v * s);
}

}  // namespace

std::string rateText(double fps, double frameMs) {
    const std::string rate =
        fps == 0 ? std::string(kUnmeasured) + " fps" : base::Sprintf("%.0f fps", fps);
    const std::string frame =
        frameMs == 0 ? std::string(kUnmeasured) + " ms" : base::Sprintf("%.2f ms", frameMs);
    return rate + "  " + frame;
}

// The fetch closure owns a copy of src.kernel and never touches the app, so a fetch still running
// does not need the app alive. That copy must be made before src_ moves from src; members are
// initialized in the order the class declares them, not the order written here.
monitorApp::monitorApp(monitorSources src)
    : kern("sysmon-kobj",
           [fetch = src.kernel]() -> std::optional<kernel::KernelSnapshot> {
               // Without a kernel source the fetch yields an empty optional, which kernelLines
               // turns into no lines.
               if (!fetch) return std::nullopt;
               return fetch();
           }),
      src_(std::move(src)) {}

// evtTop counts log lines back from the newest entry, so Down goes toward older entries and Up
// returns to the newest. Only the lower bounds are held here; the upper ones depend on the
// snapshot and are applied while drawing.
void monitorApp::onKey(const input::Event& e) {
    if (e.Type != kEvKey || e.Value != kPress) return;
    switch (e.Code) {
        case input::kKeyUp:
            if (evtTop > 0) evtTop--;
            break;
        case input::kKeyDown:
            evtTop++;
            break;
        case input::kKeyLeft:
            if (selSurf > 0) selSurf--;
            break;
        case input::kKeyRight:
            selSurf++;
            break;
        default:
            break;
    }
}

// One snapshot is taken per frame and handed to all three panels, so the stage and the surface
// list show the same surfaces. selSurf is clamped before the panels run because both of them
// compare it with their loop index.
void monitorApp::draw(wm::Canvas& c) {
    const int W = c.W, H = c.H;
    c.Fill(deskenv::ColBg);
    const wm::DebugInfo info = src_.snapshot ? src_.snapshot() : wm::DebugInfo{};
    const int count = static_cast<int>(info.Surfaces.size());
    // The order of the two checks matters: with no surfaces the first gives −1 and the second
    // brings it back to 0.
    if (selSurf >= count) selSurf = count - 1;
    if (selSurf < 0) selSurf = 0;

    // Header.
    c.FillRect(0, 0, W, 28, deskenv::ColPanel);
    c.Text(12, 8, "RadEre / graphic layer", deskenv::ColText, 1);
    c.Text(W / 2 - 60, 8, rateText(info.FPS, info.FrameMs), deskenv::ColMuted, 1);
    if (info.Compositing) {
        c.FillRect(W - 120, 10, 8, 8, deskenv::ColGood);
        c.Text(W - 108, 8, "COMPOSITING", deskenv::ColGood, 1);
    }

    // The side panels get a quarter each and the stage takes the rest, including what the division
    // drops: a width of 958 gives 239, 480 and 239. The 68 is 32 above the panels, 34 for the
    // footer and a 2 pixel gap.
    const int q = W / 4;
    const int ph = H - 68;
    drawLeft(c, info, 0, 32, q, ph);
    drawStage(c, info, q, 32, W - 2 * q, ph);
    drawRight(c, info, W - q, 32, q, ph);

    // Footer. Tearing is not measured anywhere, so it shows no figure.
    c.FillRect(0, H - 34, W, 34, deskenv::ColPanel);
    // The snapshot's own name wins, then the one recorded when the window was made, then a fixed
    // default.
    std::string backend = info.DisplayBackend;
    if (backend.empty()) backend = src_.backend;
    if (backend.empty()) backend = "radere-fb";
    c.Text(12, H - 24,
           base::Sprintf("Draw Calls: %d   Damage: %.0f%%   Framebuffer: %.1f MB   Backend: %s   "
                         "Tearing: %s",
                         info.DrawCalls, info.DamagePct, info.FramebufferKB / 1024.0, backend,
                         kUnmeasured),
           deskenv::ColMuted, 1);
    c.Text(W - 120, H - 24, "radere 0.7", deskenv::ColMuted, 1);
}

// Lays the sections out from top to bottom; r and then g carry the height used so far, and the
// event box gets what is left.
void monitorApp::drawLeft(wm::Canvas& c, const wm::DebugInfo& info, int x, int y, int w, int h) {
    c.FillRect(x, y, w, h, deskenv::ColPanel);
    const wm::OutputMeta& out = info.Output;
    c.Text(x + 10, y + 10, "Outputs", deskenv::ColAccent, 1);
    c.Text(x + 10, y + 24, out.Name, deskenv::ColMuted, 1);
    const std::string rate =
        out.RateHz == 0 ? std::string(kUnmeasured) : base::Sprintf("%.2f", out.RateHz);
    c.Text(x + 10, y + 35, base::Sprintf("%d x %d · %s Hz", out.W, out.H, rate), deskenv::ColMuted,
           1);
    c.Text(x + 10, y + 46, base::Sprintf("scale %.1fx · sRGB 8bpc", out.Scale), deskenv::ColMuted,
           1);
    // r is the first y below the output lines. The vsync line moves it, and all that follows, down
    // by 11.
    int r = y + 57;
    if (out.RateHz > 0) {
        // Nothing reports whether presents wait for the vertical blank.
        c.Text(x + 10, y + 57, base::Sprintf("vsync %s", kUnmeasured), deskenv::ColMuted, 1);
        r = y + 68;
    }

    c.Text(x + 10, r + 8, "Input Devices", deskenv::ColAccent, 1);
    int g = r + 22;
    if (src_.inputs.empty()) {
        c.Text(x + 10, g, "(no devices)", deskenv::ColMuted, 1);
        g += 11;
    }
    for (const radere::InputDeviceInfo& d : src_.inputs) {
        c.Text(x + 10, g, d.Name + " · " + d.ID + " · " + d.Kind, deskenv::ColMuted, 1);
        g += 11;
    }

    c.Text(x + 10, g + 8, "Event Stream", deskenv::ColAccent, 1);
    // The box starts at g + 22 and ends 10 pixels above the panel's bottom. Below 16 pixels only
    // the heading is drawn, so past this check at least one line fits.
    const int hb = y + h - g - 32;
    if (hb < 16) return;
    c.FillRect(x + 10, g + 22, w - 20, hb, deskenv::ColBg);
    const int ly = g + 26;
    if (info.EventLog.empty()) {
        c.Text(x + 14, ly, "(waiting for input…)", deskenv::ColMuted, 1);
        return;
    }
    const int n = static_cast<int>(info.EventLog.size());
    const int v = hb / 10;
    // With 30 entries and room for 10, evtTop 5 shows entries 15 to 24. An evtTop of 99 is held at
    // entry 0 and still fills the box, and a log shorter than the box starts at 0 too.
    const int first = std::max(0, n - v - evtTop);
    const int end = std::min(n, first + v);
    for (int i = first; i < end; i++) {
        const wm::EventEntry& e = info.EventLog[static_cast<size_t>(i)];
        c.Text(x + 14, ly + 10 * (i - first), e.Time + "  " + e.Line, deskenv::ColText, 1);
    }
}

// Draws the surfaces as outlines, mapping output coordinates to the panel with one scale for both
// axes, so proportions are kept.
void monitorApp::drawStage(wm::Canvas& c, const wm::DebugInfo& info, int x, int y, int w, int h) {
    c.FillRect(x, y, w, h, deskenv::ColBg);
    c.Text(x + 12, y + 8, "Compositor Stage", deskenv::ColAccent, 1);
    const wm::OutputMeta& out = info.Output;
    if (info.Surfaces.empty() || out.W == 0) {
        c.Text(x + 12, y + 30, "(no surfaces)", deskenv::ColMuted, 1);
        return;
    }
    // A zero height or a negative size still gets here; dividing by 1 instead keeps the scale
    // finite.
    const double ow = out.W <= 0 ? 1.0 : out.W;
    const double oh = out.H <= 0 ? 1.0 : out.H;
    // The margins are 16 pixels left and right, 28 above and 20 below. The upper bound of 1 keeps
    // a small output at its real size, and the lower bound of 0 covers a panel smaller than its
    // margins.
    const double s = std::clamp(std::min((w - 32) / ow, (h - 48) / oh), 0.0, 1.0);
    for (size_t i = 0; i < info.Surfaces.size(); i++) {
        const wm::SurfaceInfo& sf = info.Surfaces[i];
        const wm::Color col = static_cast<int>(i) == selSurf ? deskenv::ColBoxSel : deskenv::ColBox;
        const int left = x + scaled(sf.X, s);
        const int top = y + scaled(sf.Y, s);
        // Two pixels at least, or a small surface would scale to 0 and vanish.
        const int sw = std::max(scaled(sf.W, s), 2);
        const int sh = std::max(scaled(sf.H, s), 2);
        c.FillRect(left + 16, top + 28, sw, 1, col);
        // The last row of the frame is 28 + sh − 1 below top, and the right edge follows the same
        // rule, so the outline measures exactly sw × sh.
        c.FillRect(left + 16, top + sh + 27, sw, 1, col);
        c.FillRect(left + 16, top + 28, 1, sh, col);
        c.FillRect(left + sw + 15, top + 28, 1, sh, col);
        c.Text(left + 18, top + 30, headBytes(sf.ID, 18), col, 1);
    }
    // Drawn last so that no frame covers the cursor mark.
    c.FillRect(x + scaled(info.CursorX, s) + 16, y + scaled(info.CursorY, s) + 28, 4, 4,
               deskenv::ColAccent);
}

// Ask requests a fresh snapshot and Last gives what has already arrived, so drawing does not wait
// for the kernel and the first frames may have no block. The value is optional twice: no result
// yet, or a fetch that produced no snapshot.
std::vector<std::string> monitorApp::kernelLines(int width) {
    kern.Ask();
    const auto last = kern.Last();
    if (!last.value || !*last.value) return {};
    return kernelObjLinesOf(**last.value, width);
}

// The diagnostics and the kernel block are placed from the bottom up first; the surface rows then
// fill downward until they come near that block.
void monitorApp::drawRight(wm::Canvas& c, const wm::DebugInfo& info, int x, int y, int w, int h) {
    c.FillRect(x, y, w, h, deskenv::ColPanel);
    c.Text(x + 10, y + 10, "Surfaces", deskenv::ColAccent, 1);

    const std::vector<std::string> diag = diagLinesOf(src_.diag ? src_.diag() : diagSources{});
    const int cols = (w - 20) / 8;
    // This local hides the member kern for the rest of the method.
    const std::vector<std::string> kern = kernelLines(cols);
    const int dy = y + h - 10 * static_cast<int>(diag.size());
    // The extra 10 is a blank line between the two blocks, left out when there are no kernel
    // lines. With a bottom of 497, three diagnostic lines and four kernel lines, dy is 467 and ky
    // 417.
    const int ky = kern.empty() ? dy : dy - (10 * static_cast<int>(kern.size()) + 10);

    int ry = y + 26;
    for (size_t i = 0; i < info.Surfaces.size(); i++) {
        if (ry > ky - 10) break;
        const wm::SurfaceInfo& sf = info.Surfaces[i];
        const bool sel = static_cast<int>(i) == selSurf;
        c.FillRect(x + 10, ry, w - 20, 16, sel ? deskenv::ColLine : deskenv::ColBg);
        const std::string size = base::Sprintf("%dx%d", sf.W, sf.H);
        const std::string label = base::Sprintf("z%-2d %s", sf.Z, sf.ID);
        // Right-aligns the size in 8 pixel columns: at width 239, "1280x800" starts at column 26 −
        // 8 = 18. The label gets one column less, leaving a blank between them, and never a
        // negative length.
        const int sizeCol = (w - 28) / 8 - static_cast<int>(size.size());
        c.Text(x + 14, ry + 4, deskenv::TruncHard(label, std::max(sizeCol - 1, 0)),
               sel ? deskenv::ColText : deskenv::ColMuted, 1);
        c.Text(x + 8 * sizeCol + 14, ry + 4, size, deskenv::ColMuted, 1);
        ry += 18;
    }

    for (size_t k = 0; k < kern.size(); k++) {
        c.Text(x + 10, ky + 10 * static_cast<int>(k), kern[k],
               k == 0 ? deskenv::ColAccent : deskenv::ColMuted, 1);
    }
    for (size_t k = 0; k < diag.size(); k++) {
        c.Text(x + 10, dy + 10 * static_cast<int>(k), deskenv::TruncHard(diag[k], cols),
               ui::DimColor, 1);
    }
}

// Both callbacks share ownership of the app, so it lives as long as the window holds either one.
std::unique_ptr<wm::Window> newMonitorWindow(std::shared_ptr<monitorApp> app) {
    auto win = std::make_unique<wm::Window>();
    win->X = 40;
    win->Y = 24;
    win->W = 960;
    win->H = 560;
    win->Title = "Monitor";
    win->Animated = true;
    win->Buffered = true;
    win->Draw = [app](wm::Canvas& c) { app->draw(c); };
    win->OnKey = [app](const input::Event& e) { app->onKey(e); };
    return win;
}

}  // namespace internal

// Input devices and the backend name are taken once, when the window is made, while the snapshot,
// kernel and diagnostics sources are called again as the monitor draws.
std::unique_ptr<wm::Window> NewMonitor() {
    internal::hostFacts host = internal::Host();
    internal::monitorSources src;
    // Weak: the window manager owns this window, which must not keep it alive in turn.
    std::weak_ptr<wm::WM> weak = wm::CurrentWM();
    src.snapshot = [weak]() -> wm::DebugInfo {
        // The strong reference lasts for this call only. Once the window manager is gone the
        // panels draw from an empty DebugInfo.
        std::shared_ptr<wm::WM> w = weak.lock();
        return w ? w->DebugSnapshot() : wm::DebugInfo{};
    };
    src.kernel = [k = host.k, root = host.root]() {
        // The caller is looked up on each fetch, and the local shared_ptr keeps it alive while the
        // raw pointer is in use.
        std::shared_ptr<svc::Caller> caller = deskenv::Svc();
        return internal::fetchKernelSnapshot(k, root, caller.get());
    };
    src.diag = internal::readDiagSources;
    src.inputs = std::move(host.devices);
    src.backend = std::move(host.backend);
    return internal::newMonitorWindow(std::make_shared<internal::monitorApp>(std::move(src)));
}

}  // namespace zelko::sysmon
