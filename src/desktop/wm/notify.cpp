// Notification cards: posted by any task with NotifyApp, stacked at the right edge of the
// screen newest on top, sliding in and out over their six seconds, opening their application
// when pressed. Everything but NotifyApp runs with the window manager's lock held.

#include <algorithm>
#include <cmath>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/surface.h"
#include "graphics/draw/text.h"

namespace zelko::wm {

namespace {

// Card geometry.
constexpr int kCardW = 330;
constexpr int kCardSlide = 346;  // width plus the 16-pixel margin: a card just off the screen
constexpr int kCardTop = 202;
constexpr int kCardGap = 10;
// Body text starts at x 27, so it may reach 317, which leaves 13 pixels to the card's right edge.
constexpr int kBodyWrap = 290;
constexpr size_t kMaxBodyLines = 4;
constexpr int kTitlePx = 13, kBodyPx = 12, kStampPx = 10;

draw::Font* titleFont() {
    return draw::DefaultFont(kTitlePx);
}
draw::Font* bodyFont() {
    return draw::DefaultFont(kBodyPx);
}
draw::Font* stampFont() {
    return draw::DefaultFont(kStampPx);
}

// Levels other than 1 and 2, the 0 from Notify included, get the default accent.
draw::Color levelColor(notifyLevel level) {
    switch (level) {
        case 1:
            return draw::Color{217, 154, 78, 255};
        case 2:
            return draw::Color{217, 106, 94, 255};
        default:
            return draw::Color{79, 157, 255, 255};
    }
}

// 1 − (1 − t)³ of t = left / 220 ms clamped to [0, 1].
double easeOut(std::chrono::nanoseconds left) {
    // The clamp lets callers pass times outside the slide: a negative one gives 0, a long one 1.
    // At 110 ms t is 0.5 and the result is 1 − 0.125 = 0.875.
    const double t = std::clamp(std::chrono::duration<double>(left).count() /
                                    std::chrono::duration<double>(kNotifSlide).count(),
                                0.0, 1.0);
    return 1 - std::pow(1 - t, 3);
}

constexpr std::chrono::nanoseconds kNotifEnd = std::chrono::seconds(6);

}  // namespace

// Takes the lock itself, so the caller must not hold it. The birth time is read before that, so
// waiting for the lock counts against the card's six seconds. Ages come from the monotonic clock
// and only the stamp from the wall clock, so setting the time does not change how long a card
// stays.
void WM::NotifyApp(notifyLevel level, const std::string& title, const std::string& body,
                   const std::string& app) {
    const base::CivilTime c = base::Civil(wallNow());
    notification n{level,
                   std::string(base::unicode::TrimSpace(title)),
                   std::string(base::unicode::TrimSpace(body)),
                   app,
                   now(),
                   base::Sprintf("%02d:%02d", c.hour, c.minute)};
    {
        base::MutexLock lock(mu);
        notifs.push_back(std::move(n));
        // New cards go to the back, so the excess is cut from the front, oldest first.
        if (notifs.size() > kMaxNotifs) {
            notifs.erase(notifs.begin(), notifs.end() - static_cast<ptrdiff_t>(kMaxNotifs));
        }
    }
    markDirty(kDirtyNotify);
}

void WM::Notify(const std::string& title, const std::string& body) {
    NotifyApp(0, title, body, "");
}

void WM::NotifyUser(const std::string& title, const std::string& body, const std::string& app) {
    NotifyApp(0, title, body, app);
}

bool WM::pruneNotifs() {
    const base::MonoTime t = now();
    const size_t before = notifs.size();
    std::erase_if(notifs, [&](const notification& n) { return t - n.born > kNotifLife; });
    return notifs.size() != before;
}

// True at an age of 100 ms or 5.9 s, false at 3 s, when the card rests. From 6 s on the card is
// off the screen and no longer counts, even if pruneNotifs has not removed it yet.
bool WM::notifyAnimating() {
    const base::MonoTime t = now();
    return std::any_of(notifs.begin(), notifs.end(), [&](const notification& n) {
        const auto age = t - n.born;
        const auto left = kNotifEnd - age;
        return age < kNotifSlide || (left >= std::chrono::nanoseconds(1) && left < kNotifSlide);
    });
}

// At 110 ms in is 0.875 and out is 1, so the offset is 0.125 × 346 = 43.25, cut to 43 pixels right
// of the resting place. Past six seconds out is 0 and the offset stays at 346.
int notifySlideOffset(base::MonoTime now, const notification& n) {
    const auto age = now - n.born;
    const double in = age < kNotifSlide ? easeOut(age) : 1;
    const double out = kNotifEnd - age < kNotifSlide ? easeOut(kNotifEnd - age) : 1;
    return static_cast<int>((1 - in) * kCardSlide + (1 - out) * kCardSlide);
}

// Returns at most n bytes without splitting a UTF-8 sequence. In "aé", three bytes long, n = 2
// points at the second byte of é, so n steps back to 1 and "a" is left.
std::string_view headAtRune(std::string_view s, size_t n) {
    if (n >= s.size()) return s;
    // Back over continuation bytes to the start of the sequence that would be split.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

// Fills lines greedily with whole words. A word wider than max keeps a line to itself, uncut, and
// blank text gives one empty line, so a card has at least one body line.
std::vector<std::string> wrapText(draw::Font* font, std::string_view text, int max) {
    const std::vector<std::string> words = base::strconv::Fields(text);
    if (words.empty()) return {""};
    std::vector<std::string> lines;
    std::string line = words[0];
    for (size_t i = 1; i < words.size(); i++) {
        std::string joined = line + " " + words[i];
        if (draw::Measure(font, joined) > max) {
            lines.push_back(std::move(line));
            line = words[i];
        } else {
            line = std::move(joined);
        }
    }
    lines.push_back(std::move(line));
    if (lines.size() > kMaxBodyLines) {
        lines.resize(kMaxBodyLines);
        // The last character gives way to the ellipsis; a line of one character stays whole.
        std::string& last = lines.back();
        const std::string_view head = headAtRune(last, last.size() - 1);
        if (!head.empty()) last = std::string(head) + "…";
    }
    return lines;
}

std::vector<notifCard> WM::notifLayout() {
    draw::Font* title = titleFont();
    draw::Font* body = bodyFont();
    if (notifs.empty() || title == nullptr || body == nullptr) return {};
    const base::MonoTime t = now();
    std::vector<notifCard> cards;
    int y = kCardTop;
    for (auto it = notifs.rbegin(); it != notifs.rend(); ++it) {
        notifCard c;
        // Points into notifs, so a card is valid only until notifs changes; callers must use it
        // under the same hold of the lock.
        c.n = &*it;
        c.body = wrapText(body, it->body, kBodyWrap);
        // At rest x is W − 346: on a 1280-pixel screen the card runs from 934 to 1264. At the full
        // offset x equals W.
        c.x = fb->W() + notifySlideOffset(t, *it) - kCardSlide;
        c.y = y;
        c.w = kCardW;
        // An "open" line makes the card taller by the body font's height plus 4.
        c.h = static_cast<int>(c.body.size()) * (body->height() + 3) + title->height() +
              (it->app.empty() ? 26 : body->height() + 30);
        y += c.h + kCardGap;
        cards.push_back(std::move(c));
    }
    return cards;
}

void WM::drawNotifications() {
    // Recorded ahead of the early return, so an empty list is noted as settled too.
    notifSettled = !notifyAnimating();
    const std::vector<notifCard> cards = notifLayout();
    draw::Font* title = titleFont();
    draw::Font* body = bodyFont();
    draw::Font* stamp = stampFont();
    if (cards.empty() || title == nullptr || body == nullptr || stamp == nullptr) return;
    const draw::Color kEdge{42, 58, 82, 255}, kFace{15, 23, 36, 255};
    const draw::Color kTitleInk{232, 238, 246, 255}, kStampInk{93, 107, 128, 255},
        kBodyInk{170, 184, 204, 255};
    for (const notifCard& c : cards) {
        const notification& n = *c.n;
        const draw::Color accent = levelColor(n.level);
        draw::Surface s(c.w, c.h);
        s.RoundedRect(0, 0, c.w, c.h, 10, kEdge);
        s.RoundedRect(1, 1, c.w - 2, c.h - 2, 9, kFace);
        const int dotY = title->height() / 2 + 11;  // on a whole pixel row
        s.FilledCircleAA(16, dotY, 3.5, accent);
        draw::DrawTTF(s, 27, 11, n.title, kTitleInk, title);
        draw::DrawTTF(s, c.w - draw::Measure(stamp, n.stamp) - 13, 13, n.stamp, kStampInk, stamp);
        int y = title->height() + 15;
        for (const std::string& line : c.body) {
            draw::DrawTTF(s, 27, y, line, kBodyInk, body);
            y += body->height() + 3;
        }
        if (!n.app.empty()) draw::DrawTTF(s, 27, y + 1, "open " + n.app + " ›", accent, body);
        s.Blit(*fb, c.x, c.y);
    }
}

// One rectangle round the whole column, gaps included, with 2 pixels to spare: 348 is 346 + 2. It
// reaches the screen's right edge, which covers cards in mid-slide.
Rect WM::notifyRect() {
    const std::vector<notifCard> cards = notifLayout();
    if (cards.empty()) return {};
    const int w = fb->W(), h = fb->H();
    const notifCard& bottom = cards.back();
    return Rect{std::max(0, w - 348), std::max(0, cards.front().y - 2), w,
                std::min(h, bottom.y + bottom.h + 2)};
}

bool WM::regionHitsNotify(Rect r) {
    return rectsOverlap(r, notifyRect());
}

bool WM::notifyPress(int x, int y) {
    for (const notifCard& c : notifLayout()) {
        if (!Rect{c.x, c.y, c.x + c.w, c.y + c.h}.Contains(x, y)) continue;
        // Copied first, because removeNotif destroys what c.n points at. The pointers in the other
        // cards may be stale after that as well, so the loop returns and does not go on.
        const std::string app = c.n->app;
        removeNotif(c.n);
        if (!app.empty()) {
            const auto it =
                std::find_if(apps.begin(), apps.end(), [&](const App& a) { return a.Name == app; });
            if (it != apps.end()) {
                const App chosen = *it;  // openApp may change the catalogue
                openApp(chosen);
            }
        }
        markDirty(kDirtyIcons | kDirtyWin | kDirtyBar | kDirtyNotify);
        return true;
    }
    return false;
}

// Compares addresses, not contents, so of two cards with the same text just the pressed one goes.
void WM::removeNotif(const notification* n) {
    std::erase_if(notifs, [&](const notification& m) { return &m == n; });
}

}  // namespace zelko::wm
