// The Reminder window: a header with the pending count, one row per reminder (check box, due
// time, text, time left), and a footer with the hint or the last entry error over the entry
// line.

#include "apps/reminder/internal/window.h"

#include <algorithm>
#include <utility>

#include "apps/reminder/entry.h"
#include "apps/reminder/internal/reminders.h"
#include "apps/reminder/reminder.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "desktop/deskenv/deskenv.h"
#include "graphics/font/font.h"
#include "hid/input/keys.h"
#include "platform/localtime/localtime.h"

namespace zelko::reminder {

namespace internal {

namespace {

constexpr int kHeaderH = 26;
// Used by both draw and click, as is kRowH, so that a click lands on the row that was painted
// there.
constexpr int kListTop = 32;
constexpr int kRowH = 18;
// Together with kListTop this makes the 74 pixels that draw subtracts before it counts rows. A
// height of 380 leaves 306, which is 17 rows.
constexpr int kFooterH = 42;
constexpr int kBoxColumn = 24;  // a click left of it toggles the row

constexpr std::string_view kHint = "Enter add - Tab done - Del remove - Up/Down select";

int width(std::string_view text) {
    return font::TextWidth(text, 1);
}

// "09:30" on the day of `now`, "20/08 09:30" on any other.
std::string dueText(base::Time due, base::Time now, const base::Zone& zone) {
    // Both times are split in the same zone, so "the same day" means the local calendar day and
    // not a span of 24 hours.
    const base::CivilTime d = base::Civil(due, zone);
    const base::CivilTime n = base::Civil(now, zone);
    if (d.year == n.year && d.yearday == n.yearday) {
        return base::Sprintf("%02d:%02d", d.hour, d.minute);
    }
    return base::Sprintf("%02d/%02d %02d:%02d", d.day, d.month, d.hour, d.minute);
}

// `s` without its last code point.
void dropLastRune(std::string& s) {
    if (s.empty()) return;
    // Steps back over continuation bytes to the lead byte. For "à", stored as C3 A0, it moves from
    // A0 to C3 and both are erased.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) i--;
    s.erase(i);
}

}  // namespace

clock processClock() {
    return clock{[] { return localtime::Now(); }, [] { return localtime::Location(); }};
}

std::string tailFit(const std::string& entry, int width) {
    const int cells = (width - 36) / 8;
    // One cell is kept free for the cursor that draw puts after the text. At width 470 there are
    // 54 cells, so 53 characters show, ending at pixel 450, and an entry of 60 loses its first 7.
    const int m = cells <= 0 ? 0 : cells - 1;
    const int n = static_cast<int>(base::utf8::RuneCount(entry));
    if (n <= m) return entry;
    // Skip the first n − m code points.
    size_t at = 0;
    // Each pass moves at least one byte, so the loop ends even if the decoder reports a size of 0.
    for (int skipped = 0; skipped < n - m && at < entry.size(); skipped++) {
        at += static_cast<size_t>(
            std::max(base::utf8::DecodeRune(std::string_view(entry).substr(at)).size, 1));
    }
    return entry.substr(at);
}

void app::clampView(int rowCount, int itemCount) {
    // The selection is settled first because the lines below fit top to it. An empty list gives 0
    // and not -1.
    sel = std::max(std::min(sel, itemCount - 1), 0);
    if (top > sel) top = sel;
    // With 17 rows, top 0 and sel 20, top becomes 4 and the selection is on the last row.
    if (sel > top + rowCount - 1) top = sel - rowCount + 1;
    // Lowering top to the last full window cannot hide the selection, which lies between top and
    // the end of the list. A list shorter than the window starts at 0.
    top = std::max(std::min(top, itemCount - rowCount), 0);
}

void app::draw(wm::Canvas& c) {
    const base::Time now = clock_.now();
    const base::Zone zone = clock_.zone();
    // One copy of the list and one reading of the clock serve the whole frame, so the count and
    // the rows agree even if the watcher changes the store meanwhile.
    const std::vector<Item> items = store_.Items();
    const int w = c.W, h = c.H;

    c.Fill(deskenv::ColBg);
    c.FillRect(0, 0, w, kHeaderH, deskenv::ColPanel);
    c.Text(10, 9, "Reminder", deskenv::ColText, 1);
    const int open = static_cast<int>(
        std::count_if(items.begin(), items.end(), [](const Item& it) { return !it.Done; }));
    const std::string pending = base::Sprintf("%d pending", open);
    c.Text(w - width(pending) - 10, 9, pending, deskenv::ColMuted, 1);
    c.FillRect(0, kHeaderH - 1, w, 1, deskenv::ColLine);

    rows = std::max((h - 74) / kRowH, 1);
    const int count = static_cast<int>(items.size());
    // Keys and scrolling move sel and top without checking them; they are brought into range here,
    // before any row is drawn.
    clampView(rows, count);
    if (items.empty()) {
        c.Text(12, 36, "Nothing to remember yet.", deskenv::ColMuted, 1);
        c.Text(12, 48, "Try: +15m pha trà", deskenv::ColAccent, 1);
    }
    for (int j = 0; j < rows && top + j < count; j++) {
        drawRow(c, items[static_cast<size_t>(top + j)], top + j, kListTop + kRowH * j, w, now,
                zone);
    }

    c.FillRect(0, h - kFooterH, w, kFooterH, deskenv::ColPanel);
    c.FillRect(0, h - kFooterH, w, 1, deskenv::ColLine);
    const int hintCells = std::max((w - 20) / 8, 0);
    if (!err.empty()) {
        c.Text(10, h - 34, deskenv::TruncHard(err, hintCells), deskenv::ColBad, 1);
    } else {
        c.Text(10, h - 34, deskenv::TruncHard(kHint, hintCells), deskenv::ColMuted, 1);
    }
    c.Text(10, h - 20, ">", deskenv::ColAccent, 1);
    const std::string shown = tailFit(entry, w);
    c.Text(26, h - 20, shown, deskenv::ColText, 1);
    c.FillRect(26 + width(shown), h - 20, 7, 8, deskenv::ColAccent);
}

void app::drawRow(wm::Canvas& c, const Item& item, int index, int y, int w, base::Time now,
                  const base::Zone& zone) {
    if (index == sel) c.FillRect(0, y, w, kRowH, deskenv::ColLine);
    c.FillRect(10, y + 5, 8, 8, deskenv::ColMuted);
    c.FillRect(11, y + 6, 6, 6, item.Done ? deskenv::ColGood : deskenv::ColBg);

    const base::Time due = base::Time::Unix(item.At);
    const std::string time = dueText(due, now, zone);
    std::string left;
    uint32_t timeColour = deskenv::ColMuted, textColour = deskenv::ColMuted;
    if (!item.Done) {
        left = Until(due, now);
        // The same boundary as Item::Due: in the due second itself the colour is already the one
        // for overdue.
        timeColour = now.Unix() < item.At ? deskenv::ColAccent : deskenv::ColBad;
        textColour = deskenv::ColText;
    }
    c.Text(24, y + 5, time, timeColour, 1);
    const int leftW = width(left);
    if (!left.empty()) c.Text(w - leftW - 10, y + 5, left, timeColour, 1);
    const int textX = 24 + width(time + " ");
    // The 42 pixels are 24 before the time, 10 at the right edge and an 8 pixel gap. With "09:30 "
    // taking 48 and a time left of 24, a width of 470 leaves 44 cells: the text ends by 424 and
    // the time left starts at 436.
    const int cells = std::max((w - leftW - (textX - 24) - 42) / 8, 0);
    c.Text(textX, y + 5, deskenv::TruncHard(item.Text, cells), textColour, 1);
}

void app::key(const input::Event& e) {
    if (e.Type != input::kEvKey) return;
    // Handled before the test for presses below, because the release must be seen too.
    if (e.Code == input::kKeyLeftShift || e.Code == input::kKeyRightShift) {
        shift = e.Value != 0;
        return;
    }
    if (e.Value != 1) return;
    switch (e.Code) {
        case input::kKeyBackspace:
            err.clear();
            dropLastRune(entry);
            return;
        case input::kKeyTab:
            // Takes the item's new index, so the selection follows it to its new place. On an
            // empty list sel comes back unchanged.
            sel = store_.Toggle(sel);
            return;
        case input::kKeyEnter:
        case input::kKeyKPEnter:
            submit();
            return;
        case input::kKeyUp:
            // May leave the list until the next draw; Toggle and Remove ignore such an index.
            sel--;
            return;
        case input::kKeyDown:
            sel++;
            return;
        case input::kKeyDelete:
            // sel stays, so the item after the removed one becomes selected, or the new last one
            // after the next draw.
            store_.Remove(sel);
            return;
        default:
            break;
    }
    const auto [rune, has] = input::Rune(e.Code, shift);
    if (!has) return;
    base::utf8::AppendRune(entry, rune);
    err.clear();
}

void app::submit() {
    base::Result<Entry> parsed = ParseLine(entry, clock_.now(), clock_.zone());
    if (!parsed.ok()) {
        // The entry is kept, so the line can be corrected and submitted again.
        err = parsed.error().Message();
        return;
    }
    store_.Add(std::move(parsed.value().Text), parsed.value().At);
    entry.clear();
    err.clear();
}

void app::click(int x, int y) {
    // Division rounds toward zero, so without this test a click at y = 20 would give (20 - 32) /
    // 18 = 0 and hit the first row.
    if (y < kListTop) return;
    const int row = (y - kListTop) / kRowH;
    // rows and top are those of the last draw, so the click is matched to what is on screen. Below
    // the last row that fits, nothing is hit.
    if (row >= rows) return;
    const int index = top + row;
    if (index >= static_cast<int>(store_.Items().size())) return;
    sel = index;
    if (x < kBoxColumn) sel = store_.Toggle(index);
}

bool app::needsRedraw() {
    const int64_t sec = clock_.now().Unix();
    // Rounds down for times before 1970 as well: -1 gives minute -1, where plain division would
    // give 0 and merge two minutes.
    const int64_t minute = sec >= 0 ? sec / 60 : (sec - 59) / 60;
    // An empty minute_ differs from any number, which makes the first call true.
    const bool changed = minute_ != minute;
    minute_ = minute;
    return changed;
}

std::unique_ptr<wm::Window> newWindow(std::shared_ptr<app> a) {
    auto w = std::make_unique<wm::Window>();
    w->X = 90;
    w->Y = 60;
    w->W = 470;
    w->H = 380;
    w->Title = "Reminder";
    w->Animated = true;
    // The handlers share ownership of the state, so it lives as long as any of them does.
    w->Draw = [a](wm::Canvas& c) { a->draw(c); };
    w->OnKey = [a](const input::Event& e) { a->key(e); };
    w->OnClick = [a](int x, int y) { a->click(x, y); };
    w->OnScroll = [a](int n) { a->scroll(n); };
    w->NeedsRedraw = [a] { return a->needsRedraw(); };
    return w;
}

}  // namespace internal

// Every window gets its own selection and entry line over the one shared store. That store is
// never destroyed, so it outlives the window as app requires.
std::unique_ptr<wm::Window> New() {
    internal::reminders& r = internal::processReminders();
    return internal::newWindow(
        std::make_shared<internal::app>(r.store(), internal::processClock()));
}

}  // namespace zelko::reminder
