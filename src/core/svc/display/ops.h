#pragma once

// The operation numbers of "display", the display server, and the records its operations
// carry; the service and its clients name them here.

#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::display {

inline constexpr uint32_t kListWindows = 400;
inline constexpr uint32_t kOpenWindow = 401;
inline constexpr uint32_t kCloseWindow = 402;
inline constexpr uint32_t kFocusWindow = 403;
inline constexpr uint32_t kResizeWindow = 404;
inline constexpr uint32_t kListDesktops = 405;
inline constexpr uint32_t kAddDesktop = 406;
inline constexpr uint32_t kSwitchDesktop = 407;
inline constexpr uint32_t kScreen = 408;
inline constexpr uint32_t kCopy = 409;
inline constexpr uint32_t kPaste = 410;
inline constexpr uint32_t kWhiteThenBlank = 411;

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 3> kReads = {kListWindows, kListDesktops, kScreen};

}  // namespace zelko::svc::ops::display

namespace zelko::svc {

struct WinInfo {
    int64_t ID = 0;
    std::string Title;
    std::string App;
    int64_t X = 0;
    int64_t Y = 0;
    int64_t W = 0;
    int64_t H = 0;
    bool Focused = false;
    bool Minimized = false;
    // The desktop the window was created on.
    int64_t Desktop = 0;
};
ZELKO_JSON_FIELDS(WinInfo, (ID, "id"), (Title, "title"), (App, "app"), (X, "x"), (Y, "y"), (W, "w"),
                  (H, "h"), (Focused, "focused"), (Minimized, "minimized"), (Desktop, "desktop"))

// A virtual desktop; its id is its position in creation order.
struct Desktop {
    int64_t ID = 0;
    std::string Name;
    bool Active = false;
};
ZELKO_JSON_FIELDS(Desktop, (ID, "id"), (Name, "name"), (Active, "active"))

struct ScreenCfg {
    int64_t Width = 0;
    int64_t Height = 0;
    int64_t DPI = 0;
    // Refresh rate in hertz.
    int64_t Rate = 0;
    // Output name.
    std::string Name;
};
ZELKO_JSON_FIELDS(ScreenCfg, (Width, "width"), (Height, "height"), (DPI, "dpi"), (Rate, "rate"),
                  (Name, "name"))

// The arguments of OpenWindow, ResizeWindow and WhiteThenBlank, and the result of the last.
struct openWindowArg {
    std::string Title;
    std::string App;
};
ZELKO_JSON_FIELDS(openWindowArg, (Title, "title"), (App, "app"))

struct resizeWindowArg {
    int64_t ID = 0;
    int64_t W = 0;
    int64_t H = 0;
};
ZELKO_JSON_FIELDS(resizeWindowArg, (ID, "id"), (W, "w"), (H, "h"))

struct whiteThenBlankArg {
    int64_t Card = 0;
};
ZELKO_JSON_FIELDS(whiteThenBlankArg, (Card, "card"))

struct whiteThenBlankResult {
    bool Blanked = false;
    std::string Card;
    std::string Message;
};
ZELKO_JSON_FIELDS(whiteThenBlankResult, (Blanked, "blanked"), (Card, "card"), (Message, "message"))

}  // namespace zelko::svc
