// The Store window.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "desktop/desktopgui/small_apps.h"
#include "desktop/wm/wm.h"
#include "graphics/icons/icons.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::desktopgui {

namespace {

// Backgrounds for entries without an icon; tileColor's modulus must match the number of colours.
constexpr framebuffer::Color kTileColors[] = {0xff5a9fd4, 0xff5fb87a, 0xffd99a4e,
                                              0xffc47ad0, 0xff3fb0a0, 0xffd05a4a};
// The tabs cover y = 34 to 59. The click handler uses the same figures, so drawing and hit areas
// move together.
constexpr int kTabY = 34, kTabH = 26, kTabGap = 6;
// A row is a 68-pixel tile and a 10-pixel gap. The left column covers x = 10 to 301, the right one
// 312 to 603.
constexpr int kTilesTop = 84, kRowH = 78, kTileW = 292, kTileH = 68, kRightX = 312;
constexpr int kViewH = 476;  // the rows' view below the tabs and the count
constexpr size_t kDescBytes = 34;

// A copy of what one tile shows. `category` is never empty here: shown puts "other" in its place.
struct entry {
    std::string name, desc, category;
};

std::string tabLabel(std::string_view category) {
    std::string s(category);
    // Plain ASCII arithmetic, so the first letter must be a lowercase a to z: "games" becomes
    // "Games".
    if (!s.empty()) s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// "all" gives 38 and "system" 56. Draw and OnClick both place the tabs by this sum, so a tab is
// hit where it is seen.
int tabWidth(std::string_view category) {
    return 6 * static_cast<int>(category.size()) + 20;
}

// The shown list: the window manager's applications in their order, those of `category`
// only unless it is "all". NOTE: the Store's callbacks run with the window manager's lock
// held (input and compositor tasks alike), which is what lets them read the list directly.
std::vector<entry> shown(wm::WM& w, const appmanifest::Registry& reg,
                         const std::string& category) NO_THREAD_SAFETY_ANALYSIS {
    // The first registered manifest of each name gives its category.
    std::map<std::string, std::string, std::less<>> categories;
    // emplace leaves an existing key alone, which is what makes the first manifest win.
    for (const appmanifest::Manifest& m : reg.All()) categories.emplace(m.Name, m.Category);
    std::vector<entry> out;
    for (const wm::App& a : w.apps) {
        const auto it = categories.find(a.Name);
        std::string cat = it == categories.end() || it->second.empty() ? "other" : it->second;
        if (category == "all" || cat == category) out.push_back({a.Name, a.Desc, std::move(cat)});
    }
    return out;
}

void launch(wm::WM& w, const std::string& name) NO_THREAD_SAFETY_ANALYSIS {
    w.LaunchUnderLock(name);  // see shown: the click handler holds the lock
}

// The first character of `s` as its bytes.
std::string firstChar(std::string_view s) {
    const auto d = base::utf8::DecodeRune(s);
    return std::string(s.substr(0, static_cast<size_t>(d.size)));
}

// Adds up the code points, so a name has the same colour on every draw. "Top" is 84 + 111 + 112 =
// 307, and 307 mod 6 = 1 picks the second colour.
framebuffer::Color tileColor(std::string_view name) {
    uint64_t sum = 0;
    for (std::string_view rest = name; !rest.empty();) {
        const auto d = base::utf8::DecodeRune(rest);
        sum += d.rune;
        rest.remove_prefix(static_cast<size_t>(d.size));
    }
    return kTileColors[sum % 6];
}

// The description's first 34 bytes and "…" when it is longer, cut between characters.
std::string cutDesc(std::string_view desc) {
    if (desc.size() <= kDescBytes) return std::string(desc);
    size_t n = 0;
    while (n < desc.size()) {
        const auto d = base::utf8::DecodeRune(desc.substr(n));
        // Stops before a character that would cross the limit: a three-byte one starting at byte
        // 33 would end at 36, so the cut is made at 33.
        if (n + static_cast<size_t>(d.size) > kDescBytes) break;
        n += static_cast<size_t>(d.size);
    }
    return std::string(desc.substr(0, n)) + "…";
}

// The furthest offset in pixels, with an odd last entry counted as a full row. Twenty entries make
// 10 rows and 780 − 476 = 304; eight make 4 rows, which fit, so 0.
int maxScroll(size_t count) {
    const int rows = static_cast<int>((count + 1) / 2);
    return std::max(0, kRowH * rows - kViewH);
}

// Shared by the window's three callbacks. `scroll` is in pixels, and a tab click puts it back to
// 0.
struct storeState {
    std::string category = "all";
    int scroll = 0;
};

void drawTile(wm::Canvas& c, const entry& e, int x, int top) {
    c.FillRect(x, top, kTileW, kTileH, 0xff0a111e);
    if (auto icon = icons::Get(e.name)) {
        c.DrawImage(x + 8, top + 8, icon.get());
    } else {
        c.FillRect(x + 8, top + 8, 32, 32, tileColor(e.name));
        c.Text(x + 19, top + 17, firstChar(e.name), 0xff06101c, 1);
    }
    c.Text(x + 48, top + 8, e.name, 0xffe3ebf5, 1);
    c.Text(x + 48, top + 20, e.category, 0xff5a9fd4, 1);
    c.Text(x + 8, top + 46, cutDesc(e.desc), 0xff8a97ab, 1);
    // Drawn after the description, whose end can run beneath it. It has no hit area of its own: a
    // click anywhere in the tile launches.
    c.Text(x + 252, top + 50, "Open", 0xff5fb87a, 1);
}

}  // namespace

namespace internal {

// The callbacks keep references to `w` and `reg`, so both must outlive the window. Nothing is
// cached: each callback asks shown for the list again, so newly added applications appear at the
// next draw.
std::unique_ptr<wm::Window> newStore(wm::WM& w, const appmanifest::Registry& reg) {
    auto win = newFrame(60, 30, 620, 560, "Store");
    auto st = std::make_shared<storeState>();
    win->Draw = [st, &w, &reg](wm::Canvas& c) {
        c.Fill(0xff070b13);
        c.Text(10, 8, "Zelko App Store", 0xffffffff, 2);
        int x = 10;
        for (const char* cat : kStoreCategories) {
            const bool chosen = st->category == cat;
            c.FillRect(x, kTabY, tabWidth(cat), kTabH, chosen ? 0xff5a9fd4 : 0xff141d2c);
            c.Text(x + 6, 41, tabLabel(cat), chosen ? 0xff06101c : 0xff7d8aa0, 1);
            x += tabWidth(cat) + kTabGap;
        }
        const std::vector<entry> list = shown(w, reg, st->category);
        c.Text(10, 68, base::Sprintf("%d apps", list.size()), 0xff5d6b80, 1);
        if (list.empty()) {
            c.Text(10, 104, "no apps in this category", 0xff5d6b80, 1);
            return;
        }
        for (size_t j = 0; j < list.size(); j++) {
            const int top = kTilesTop + kRowH * static_cast<int>(j / 2) - st->scroll;
            // Leaves out rows that end above the tiles or start below the canvas. At scroll 304
            // row 3 has its top at 84 + 234 − 304 = 14 and ends at 82, so it is not painted over
            // the heading.
            if (top + kTileH <= kTilesTop - 1 || top >= c.H) continue;
            drawTile(c, list[j], j % 2 == 0 ? 10 : kRightX, top);
        }
    };
    win->OnClick = [st, &w, &reg](int x, int y) {
        if (y < 60) {
            // Walks the tabs with the same start, widths and gaps as Draw; a change to one loop
            // must be made in both.
            int start = 10;
            for (const char* cat : kStoreCategories) {
                if (x >= start && x < start + tabWidth(cat) && y > kTabY - 1) {
                    st->category = cat;
                    // The new list may be shorter, and the old offset could lie past its end.
                    st->scroll = 0;
                    return;
                }
                start += tabWidth(cat) + kTabGap;
            }
            return;
        }
        // Needed before the division, which rounds towards zero: at y = 70 unscrolled, −14 / 78
        // would be 0 and the click would open the first row.
        if (y + st->scroll < kTilesTop) return;
        const int row = (y + st->scroll - kTilesTop) / kRowH;
        // Entries run left to right, then down. Gaps and margins count with their tile: x = 400, y
        // = 90 unscrolled is row 0, right half, entry 1.
        const size_t idx = static_cast<size_t>(2 * row + (x >= kRightX ? 1 : 0));
        const std::vector<entry> list = shown(w, reg, st->category);
        // A half-filled last row or the space below it gives an index past the end, which opens
        // nothing.
        if (idx < list.size()) launch(w, list[idx].name);
    };
    win->OnScroll = [st, &w, &reg](int n) {
        const size_t count = shown(w, reg, st->category).size();
        // Each unit of `n` is 6 pixels. With twenty entries 60 units ask for 360 and stop at 304.
        st->scroll = std::clamp(st->scroll + 6 * n, 0, maxScroll(count));
    };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> newStore(wm::WM& w) {
    return internal::newStore(w, appmanifest::ProcessRegistry());
}

}  // namespace zelko::desktopgui
