#pragma once

// The boot splash: the screen as a boot log while the system starts (a title, a hardware
// summary, one line per completed boot phase), with the text console held in graphics mode;
// at the end its framebuffer is handed, still open, to the desktop.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::splash {

// One line below the title; an empty status shows none.
struct Line {
    std::string text;
    std::string status;
    bool operator==(const Line&) const = default;
};

class Splash {
  public:
    // Opens the default framebuffer (its error comes back unchanged and nothing else
    // happens), holds the console in graphics mode when it can, draws the banner with the
    // hardware lines and shows it.
    [[nodiscard]] static base::Result<std::unique_ptr<Splash>> Open();
    ~Splash();
    Splash(const Splash&) = delete;
    Splash& operator=(const Splash&) = delete;

    // Appends and shows the line of a completed phase ("kernel", "services", "network",
    // "ready"); nothing for another phase or once the framebuffer was handed over. Safe from
    // several tasks at once.
    void Mark(std::string_view phase, std::string_view detail);
    // Ends the splash once: the console goes back to text mode and is cleared; the
    // framebuffer keeps what it shows. A second call does nothing.
    void Stop();
    // Stop, then gives the framebuffer away; Mark does nothing after it. Null the second time.
    std::unique_ptr<framebuffer::FB> Handoff();
    // The lines shown so far below the title.
    std::vector<Line> Lines() const;

  private:
    Splash(std::unique_ptr<framebuffer::FB> fb, int consoleFD);

    void drawBanner();
    void appendLines(std::vector<Line> lines);
    void appendLineLocked(Line l) REQUIRES(mu_);

    mutable base::Mutex mu_;
    // NOTE: guarded so that a Mark on the network task never meets a Handoff's move.
    std::unique_ptr<framebuffer::FB> fb_ GUARDED_BY(mu_);
    const int w_, h_;
    std::vector<Line> lines_ GUARDED_BY(mu_);
    int consoleFD_;  // -1 when the console is not held; Stop's, on start-up's main task
    bool stopped_ = false;
    base::Task task_;
};

}  // namespace zelko::splash
