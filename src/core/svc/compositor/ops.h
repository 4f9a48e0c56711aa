#pragma once

// The operation numbers of "compositor", the graphical desktop, and the records its replies
// carry; the service and its clients name them here.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zelko::svc::ops::compositor {

inline constexpr uint32_t kLaunch = 968;
inline constexpr uint32_t kCatalogue = 969;
inline constexpr uint32_t kProcesses = 970;
inline constexpr uint32_t kKill = 971;
// What the desktop's screen shows, as PNG bytes in a JSON byte string.
inline constexpr uint32_t kScreenshot = 976;

// What 968, 971 and 976 answer, after the operation's word, to a caller that is neither
// root, the machine's owner nor the account logged in on the desktop's screen.
inline constexpr std::string_view kNotScreenUser =
    "permission denied: only root, the machine's owner or the desktop's login may do this";
// How many instances of one isolated application 968 opens; a launch past them is refused.
inline constexpr int kMaxInstances = 4;

}  // namespace zelko::svc::ops::compositor

namespace zelko::svc {

// One application of the catalogue the desktop's manifests declare.
struct AppInfo {
    std::string Name;
    std::string Service;
    std::string Desc;
    std::string Category;
    bool Isolate = false;
    int64_t Running = 0;  // live processes of an isolated application
};
ZELKO_JSON_FIELDS(AppInfo, (Name, "name"), (Service, "service"), (Desc, "desc"),
                  (Category, "category", OmitEmpty), (Isolate, "isolate"), (Running, "running"))

// One process of an isolated application.
struct AppProcess {
    std::string Instance;
    std::string App;
    int64_t PID = 0;
    int64_t Restarts = 0;
    bool Alive = false;
    uint32_t Frames = 0;
    std::string Surface;
    int64_t RSSKB = 0;
    double CPUPct = 0;
    double FPS = 0;
    int64_t SurfaceKB = 0;
};
ZELKO_JSON_FIELDS(AppProcess, (Instance, "instance"), (App, "app"), (PID, "pid"),
                  (Restarts, "restarts"), (Alive, "alive"), (Frames, "frames"),
                  (Surface, "surface"), (RSSKB, "rss_kb"), (CPUPct, "cpu_pct"), (FPS, "fps"),
                  (SurfaceKB, "surface_kb"))

}  // namespace zelko::svc
