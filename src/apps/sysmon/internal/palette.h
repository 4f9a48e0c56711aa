#pragma once

// The process manager's palette, opaque 0xAARRGGBB colours, shared by the package's windows
// that draw process and component lists.

#include <cstdint>

namespace zelko::sysmon::internal {

struct ProcPalette {
    uint32_t bg;       // window background
    uint32_t band;     // header band and message bar
    uint32_t sel;      // selected row
    uint32_t title;    // title text
    uint32_t dim;      // secondary text
    uint32_t running;  // running or started items
    uint32_t stopped;  // stopped items
    uint32_t heading;  // section headings
};

// The palette, filled once when the package starts, before any of its windows exists; it is a
// constant, so every task may read it without a lock.
inline constexpr ProcPalette kProcPalette{
    .bg = 0xff0c121a,
    .band = 0xff16202e,
    .sel = 0xff243a56,
    .title = 0xffd8e2f0,
    .dim = 0xff748498,
    .running = 0xff5fb87a,
    .stopped = 0xffe06d6d,
    .heading = 0xff5a9fd4,
};

}  // namespace zelko::sysmon::internal
