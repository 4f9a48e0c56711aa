#pragma once

// A buffered window's double-buffered offscreen surface: the window's renderer task draws
// into the back buffer and swaps; the compositor copies only the finished front buffer and
// never waits for the application's drawing.

#include <functional>
#include <memory>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::wm {

class Canvas;

// Lock order: the window manager's lock, then the window's application lock, then this.
class winSurface {
  public:
    // Sides below 1 become 1; both buffers zeroed, nothing drawn yet.
    winSurface(int w, int h);

    // A new zeroed pair when the size really changes; the drawn frame is then forgotten.
    void resize(int w, int h) EXCLUDES(mu_);
    // For the renderer: draws the next frame without the surface lock and swaps it in only
    // when the size did not change meanwhile.
    void render(const std::function<void(Canvas&)>& draw) EXCLUDES(mu_);
    // For the compositor: copies the last complete frame to fb at (x, y); false when there
    // is none of the current size.
    bool present(framebuffer::FB& fb, int x, int y) EXCLUDES(mu_);

    std::pair<int, int> size() const EXCLUDES(mu_);
    bool drawn() const EXCLUDES(mu_);

  private:
    mutable base::Mutex mu_;
    // Shared with a render in progress, which draws without the lock: a resize meanwhile
    // replaces the pair but must not free the buffer being drawn.
    std::shared_ptr<framebuffer::FB> front_ GUARDED_BY(mu_);
    std::shared_ptr<framebuffer::FB> back_ GUARDED_BY(mu_);
    int w_ GUARDED_BY(mu_) = 1, h_ GUARDED_BY(mu_) = 1;
    bool drawn_ GUARDED_BY(mu_) = false;
};

}  // namespace zelko::wm
