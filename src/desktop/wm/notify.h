#pragma once

// Notification cards, the marquee selection on the empty desktop, and the kernel-log records
// that become cards.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace zelko::font {
class Face;
}

namespace zelko::wm {

// 0 information, 1 warning, 2 error.
using notifyLevel = int;

struct notification {
    notifyLevel level = 0;
    std::string title;
    std::string body;
    std::string app;  // catalogue name opened by a press; may be empty
    base::MonoTime born{};
    std::string stamp;  // "15:04"
};

// One card of a layout: rebuilt whenever needed, never stored.
struct notifCard {
    const notification* n = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<std::string> body;
};

struct marqueeState {
    bool armed = false;
    bool active = false;
    int x0 = 0, y0 = 0;
    base::MonoTime lastDraw{};
    std::set<int> chosen;
};

inline constexpr size_t kMaxNotifs = 4;
inline constexpr std::chrono::nanoseconds kNotifLife{5'999'999'999};
inline constexpr std::chrono::milliseconds kNotifSlide{220};

// The card's horizontal offset from its rest position at `now`.
int notifySlideOffset(base::MonoTime now, const notification& n);
// Words wrapped at `max` pixels of `face`, at most four lines.
std::vector<std::string> wrapText(font::Face* face, std::string_view text, int max);

struct KmsgRecord {
    int level = 0;
    std::string message;
};
// One /dev/kmsg record: "prio,seq,usec,flags;message\n continuation"; nullopt when it does
// not parse.
std::optional<KmsgRecord> parseKmsg(std::string_view record);

}  // namespace zelko::wm
