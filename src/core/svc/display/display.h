#pragma once

// The service "display": the system's record of windows, virtual desktops, the screen mode,
// the display cards and the clipboard. Bookkeeping only: it draws nothing and changes no
// video mode.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/display/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

struct CardState {
    int64_t Index = 0;
    std::string Name;
    ScreenCfg Screen;
    bool Blanked = false;
    // When a white screen was last recorded on the card; zero when never.
    base::Time LastWhite;
};
ZELKO_JSON_FIELDS(CardState, (Index, "index"), (Name, "name"), (Screen, "screen"),
                  (Blanked, "blanked"), (LastWhite, "last_white"))

class Display final : public Service {
  public:
    // The operations of ops.h; every failure is an error reply with operation 0 that
    // changes nothing.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "display"; }

  private:
    friend std::unique_ptr<Display> NewDisplay();
    friend struct DisplayTestPeer;
    Display() = default;

    Msg listWindows() const;
    Msg openWindow(const Msg& request);
    Msg closeWindow(const Msg& request);
    Msg focusWindow(const Msg& request);
    Msg resizeWindow(const Msg& request);
    Msg listDesktops() const;
    Msg addDesktop(const Msg& request);
    Msg switchDesktop(const Msg& request);
    Msg screen() const;
    Msg copy(const Msg& request);
    Msg paste() const;
    Msg whiteThenBlank(const Msg& request);

    WinInfo createWindowLocked(std::string title, std::string app) REQUIRES(mu_);

    mutable base::SharedMutex mu_;
    std::map<int64_t, WinInfo> windows_ GUARDED_BY(mu_);
    int64_t nextWinID_ GUARDED_BY(mu_) = 1;
    std::vector<Desktop> desktops_ GUARDED_BY(mu_);
    int64_t activeDesk_ GUARDED_BY(mu_) = 0;
    std::string clipboard_ GUARDED_BY(mu_);
    // Copied texts, oldest first; nothing reads them yet.
    std::deque<std::string> clipHist_ GUARDED_BY(mu_);
    ScreenCfg screen_ GUARDED_BY(mu_);
    std::vector<CardState> cards_ GUARDED_BY(mu_);
};

// The seeded record: a 1920x1080 screen, cards "card0" and "card1", the desktops "Main"
// (active), "Work" and "Media", and the windows "Terminal" and "Files" (focused).
std::unique_ptr<Display> NewDisplay();

}  // namespace zelko::svc
