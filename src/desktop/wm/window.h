#pragma once

// An application of the desktop is not a class: it is a Window record that the application
// fills with its place, size, title and callbacks and hands to the window manager, which owns
// the frame and calls the callbacks. The application draws only through a Canvas, a clipped
// view of the window's content area on some FB.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/sync.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"
#include "hid/input/input.h"

namespace zelko::font {
class Face;
}
namespace zelko::draw {
class Surface;
}

namespace zelko::wm {

class winSurface;

using framebuffer::Color;

// Frame geometry shared by every part of the desktop, in screen pixels.
inline constexpr int kTitleH = 26;      // the title bar
inline constexpr int kButtonW = 16;     // close, minimise, zoom
inline constexpr int kButtonStep = 18;  // button i starts at X + 7 + 18·i
inline constexpr int kButtonX0 = 7;

// A clipped view of a rectangle of an FB; made anew for every paint and never kept by the
// application beyond the Draw call. Coordinates are the canvas's own.
class Canvas final : public framebuffer::Target {
  public:
    Canvas(framebuffer::FB* fb, int ox, int oy, int w, int h)
        : W(w), H(h), fb_(fb), ox_(ox), oy_(oy) {}

    int W = 0, H = 0;

    std::pair<int, int> Size() const override { return {W, H}; }
    void Fill(Color c) { FillRect(0, 0, W, H, c); }
    void FillRect(int x, int y, int w, int h, Color c);
    void Pixel(int x, int y, Color c) override;
    // Unscaled and unblended; the part of the picture inside the canvas. Nothing for null.
    void DrawImage(int x, int y, const image::RGBA* img);
    // Another FB's pixels at (x, y), cut to the canvas (callers place it at x, y ≥ 0).
    void BlitFB(const framebuffer::FB* src, int x, int y);
    // 8×8 bitmap text at an integer scale (at least 1); a character is drawn only when its
    // whole cell lies inside the canvas; "\n" goes back to x and down 8·scale.
    void Text(int x, int y, std::string_view s, Color c, int scale);
    // Proportional text, one line a "\n", a line drawn only when it fits the canvas's height;
    // gives the end x of the last line drawn (x when none). Without a face: Text at scale 1
    // and x + 8 per character.
    int TextProp(int x, int y, std::string_view s, Color c, font::Face* face);
    // The sub-canvas of the rectangle's intersection with this one (size 0 when empty).
    Canvas View(int x, int y, int w, int h) const;

    int OriginX() const { return ox_; }
    int OriginY() const { return oy_; }

  private:
    framebuffer::FB* fb_;
    int ox_, oy_;
};

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // end exclusive
    bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool operator==(const Rect&) const = default;
};

struct Window {
    // Filled by the application.
    int X = 0, Y = 0;  // the whole window's top-left corner, title bar included
    int W = 0, H = 0;  // outer size, title bar and border included
    std::string Title;
    std::function<void(Canvas&)> Draw;
    std::function<void(const input::Event&)> OnKey;
    std::function<void()> OnRefresh;
    std::function<std::string()> OnCopy;
    std::function<void(const std::string&)> OnPaste;
    std::function<void()> OnFind;
    std::function<void()> OnViewSource;
    std::function<void(int x, int y)> OnClick;       // content coordinates
    std::function<void(int x, int y)> OnRightClick;  // content coordinates
    std::function<void(int n)> OnScroll;             // wheel steps times −3
    std::function<void()> OnClose;
    // Asked when Esc is pressed on the focused window: true while something of the window's
    // own takes Esc (a bar, a prompt, a mode); the press then goes to OnKey. Without it, or
    // while it says false, Esc closes the window.
    std::function<bool()> WantsEscape;
    bool Animated = false;
    // Asked before a periodic repaint without the application lock; false skips it.
    std::function<bool()> NeedsRedraw;
    // 0: every 233 ms. Atomic: an application may change its rate from its own task while
    // the window manager paces it.
    std::atomic<int> AnimHz = 0;
    bool Buffered = false;

    // The window manager's own state.
    std::string appName;  // the catalogue application that opened it; empty otherwise
    std::chrono::steady_clock::time_point lastAnim{};
    // An animated window drawn by a paint that showed only part of it: what its Draw took (a
    // new frame of an isolated application) reached the screen only there, so its next due
    // frame is painted whatever NeedsRedraw says. Written under the window manager's lock.
    bool shownInPart = false;
    base::Mutex appMu;  // serialises the application's callbacks and its drawing
    // The input task is inside one of this window's callbacks and holds appMu; written under
    // the window manager's lock, so whoever sees it set under that lock is that task.
    bool inCallback = false;
    bool maximized = false;
    int savedX = 0, savedY = 0, savedW = 0, savedH = 0;
    // A buffered window's surface (made at its renderer's first start, kept for its life),
    // and while a renderer runs its stop signal and its wake (room for one pending wake).
    // Written under the window manager's lock.
    std::shared_ptr<winSurface> surf;
    std::shared_ptr<base::CancelToken> stopRender;
    std::shared_ptr<base::Chan<int>> wake;
    // The title bar last drawn for this window, with what it was drawn for: a frame whose
    // width, title and focus are unchanged reuses it. Written under the window manager's lock.
    struct titleBarCache {
        std::shared_ptr<const draw::Surface> bar;
        int w = 0;
        bool focused = false;
        std::string title;
    } titleBar;
    // The renderer task; declared last so that it is joined before the rest goes.
    base::Task renderer;

    // Hit tests, in screen coordinates.
    bool hit(int x, int y) const { return whole().Contains(x, y); }
    bool hitCloseBtn(int x, int y) const { return hitLight(0, x, y); }
    bool hitMinBtn(int x, int y) const { return hitLight(1, x, y); }
    bool hitZoomBtn(int x, int y) const { return hitLight(2, x, y); }
    bool hitControls(int x, int y) const {
        return hitCloseBtn(x, y) || hitMinBtn(x, y) || hitZoomBtn(x, y);
    }
    bool hitTitle(int x, int y) const { return Rect{X, Y, X + W, Y + kTitleH}.Contains(x, y); }
    bool hitTitleDrag(int x, int y) const { return hitTitle(x, y) && !hitControls(x, y); }
    Rect lightRect(int i) const {
        const int x0 = X + kButtonX0 + kButtonStep * i;
        return Rect{x0, Y, x0 + kButtonW, Y + kTitleH};
    }
    bool hitLight(int i, int x, int y) const { return lightRect(i).Contains(x, y); }
    Rect whole() const { return Rect{X, Y, X + W, Y + H}; }
    // The content area: origin (X + 1, Y + 26), size (W − 2) × (H − 27).
    Rect content() const { return Rect{X + 1, Y + kTitleH, X + W - 1, Y + H - 1}; }
};

// One launchable entry of the application list.
struct App {
    std::string Name;  // also the key by which it is launched
    std::string Desc;
    // May give a window shared with its maker (an isolated application's proxy).
    std::function<std::shared_ptr<Window>()> New;
};

// Calls the window's Draw with a canvas over the whole FB (a content-sized FB); no lock.
void RenderContent(framebuffer::FB& fb, Window* win);

}  // namespace zelko::wm
