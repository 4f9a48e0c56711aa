#pragma once

// The typed client of "display": windows, virtual desktops, the screen, the clipboard and the
// cards' white-screen test. Each a Result whose error text is the display server's refusal
// word for word (a result that does not decode: code Malformed).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/display/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class DisplayClient {
  public:
    // `caller` must outlive the client.
    explicit DisplayClient(Caller& caller) : caller_(caller) {}

    // Every window, by id.
    base::Result<std::vector<WinInfo>> ListWindows();
    // A new window on the active desktop, focused.
    base::Result<WinInfo> OpenWindow(std::string_view title, std::string_view app);
    base::Result<void> CloseWindow(int64_t id);
    base::Result<void> FocusWindow(int64_t id);
    base::Result<void> ResizeWindow(int64_t id, int64_t width, int64_t height);
    base::Result<std::vector<Desktop>> ListDesktops();
    base::Result<Desktop> AddDesktop(std::string_view name);
    base::Result<void> SwitchDesktop(int64_t id);
    base::Result<ScreenCfg> Screen();
    base::Result<void> Copy(std::string_view text);
    base::Result<std::string> Paste();
    // Records a white screen on card `card`, then blanks it.
    base::Result<whiteThenBlankResult> WhiteThenBlank(int64_t card);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
