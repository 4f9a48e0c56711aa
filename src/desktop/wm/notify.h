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

namespace zelko::draw {
class Font;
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

// The card's horizontal offset from its rest position at `now`: 346 pixels (off the screen)
// when posted, at rest from 220 ms, off again at six seconds.
int notifySlideOffset(base::MonoTime now, const notification& n);
// Words wrapped at `max` pixels of `font` (the card body's), at most four lines; a text cut
// short ends its fourth line in "…". No words give one empty line.
std::vector<std::string> wrapText(draw::Font* font, std::string_view text, int max);
// The longest head of `s` of at most `n` bytes that does not split a UTF-8 sequence.
std::string_view headAtRune(std::string_view s, size_t n);

struct KmsgRecord {
    int level = 0;
    std::string message;
};
// One /dev/kmsg record: "prio,seq,usec,flags;message\n continuation"; nullopt when it does
// not parse.
std::optional<KmsgRecord> parseKmsg(std::string_view record);

// A card the kernel-log watcher raises.
struct kmsgCard {
    notifyLevel level = 0;
    std::string title;  // "Kernel error" or "Kernel warning"
    std::string body;
    bool operator==(const kmsgCard&) const = default;
};

inline constexpr std::chrono::seconds kKmsgSameGap{3};
inline constexpr std::chrono::milliseconds kKmsgAnyGap{700};
inline constexpr size_t kKmsgMaxBody = 160;

// The watcher's filter and rate limit: errors and warnings only, the same message at most
// every 3 s, any message at most every 700 ms.
class kmsgGate {
  public:
    // The card one record read at `now` raises; nullopt when it is ignored or dropped. A card
    // makes its message the last raised one.
    std::optional<kmsgCard> take(std::string_view record, base::MonoTime now);

  private:
    bool raised_ = false;
    std::string last_;
    base::MonoTime lastAt_{};
};

}  // namespace zelko::wm
