// The search overlay: a box in the upper middle of the screen that finds catalogue
// applications by name or description and documents through the session's hook, with the
// Vietnamese reading of the query as a hint. Everything here runs with the WM lock held.

#include <algorithm>

#include "base/fmt.h"
#include "base/io.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "desktop/wm/telemetry.h"
#include "desktop/wm/wm.h"
#include "graphics/font/font.h"
#include "hid/ime/ime.h"

namespace zelko::wm {

namespace {

// Catalogue applications and documents share this limit.
constexpr size_t kMaxResults = 6;
constexpr int kBoxW = 320, kFieldH = 28, kResultH = 20;

constexpr uint16_t kKeyEsc = 1, kKeyBackspace = 14, kKeyEnter = 28, kKeyUp = 103, kKeyDown = 108;

constexpr Color kSearchBox = 0xff08101a, kSearchTitle = 0xff4f9dff;
constexpr Color kSearchField = 0xff182840, kSearchText = 0xffe0eaff, kSearchHint = 0xff6f8db8;
constexpr Color kResultBand = 0xff101c30, kResultBandSel = 0xff1a3a60;
constexpr Color kResultName = 0xffb0c8e0, kResultNameSel = 0xffffffff, kResultDesc = 0xff506880;

// The cast matters where char is signed: bytes of 0x80 and above would be negative there and never
// pass the comparison.
bool hasNonASCII(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The first n code points of s.
std::string firstRunes(std::string_view s, size_t n) {
    size_t end = 0;
    for (size_t i = 0; i < n && end < s.size(); i++) {
        // Advances by at least one byte, so a decoded size of zero cannot stall the count.
        end += static_cast<size_t>(std::max(base::utf8::DecodeRune(s.substr(end)).size, 1));
    }
    return std::string(s.substr(0, end));
}

}  // namespace

// Matches the lower-cased query as a substring, in catalogue order. An empty query is found in
// every name, so it lists the first six applications.
std::vector<App> WM::searchResults() {
    const std::string q = base::unicode::ToLower(searchQuery);
    std::vector<App> out;
    for (const App& app : apps) {
        if (out.size() == kMaxResults) {
            break;
        }
        if (base::unicode::ToLower(app.Name).find(q) != std::string::npos ||
            base::unicode::ToLower(app.Desc).find(q) != std::string::npos) {
            out.push_back(app);
        }
    }
    // Documents only fill the places left over: with four applications found the hook is asked for
    // two, with six it is not called. It gets the query as typed, not lower-cased.
    if (docSearch && !searchQuery.empty() && out.size() < kMaxResults) {
        std::vector<App> docs = docSearch(searchQuery, static_cast<int>(kMaxResults - out.size()));
        // The hook may give more than it was asked for; the list never grows past six.
        for (App& d : docs) {
            if (out.size() == kMaxResults) {
                break;
            }
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Tries the Telex reading first, then VNI, and returns the first that differs from the text and
// holds a non-ASCII character; empty when neither does.
std::string WM::composeHint(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    for (std::string reading : {ime::TelexLine(text), ime::VNILine(text)}) {
        if (reading != text && hasNonASCII(reading)) {
            return reading;
        }
    }
    return {};
}

void WM::searchKey(uint16_t type, uint16_t code, int32_t value) {
    // Releases (0) are dropped, while repeats pass like presses, so a held key keeps acting.
    if (type != input::kEvKey || value == 0) {
        return;
    }
    switch (code) {
        case kKeyBackspace:
            if (!searchQuery.empty()) {
                searchQuery.pop_back();
                // The result list changes with the query, so the selection goes back to the first
                // row.
                searchSel = 0;
                markDirty(kDirtyWin);
                logSearchState();
            }
            return;
        case kKeyEnter: {
            // The results are worked out again rather than kept from the last drawing, so the
            // selection is checked against this list before use. Enter closes the overlay even
            // when nothing matches.
            const std::vector<App> results = searchResults();
            if (searchSel >= 0 && searchSel < static_cast<int>(results.size())) {
                openApp(results[static_cast<size_t>(searchSel)]);
            }
            closeSearch();
            return;
        }
        case kKeyEsc:  // a repeat: the first press closes the overlay before it gets here
            closeSearch();
            return;
        case kKeyUp:
            if (searchSel > 0) {
                searchSel--;
                markDirty(kDirtyWin);
            }
            return;
        case kKeyDown:
            // The cast to int comes before the subtraction: with no results the bound is -1 and
            // the selection stays put, where an unsigned size would wrap to a huge number.
            if (searchSel < static_cast<int>(searchResults().size()) - 1) {
                searchSel++;
                markDirty(kDirtyWin);
            }
            return;
        default:
            break;
    }
    const auto [ch, ok] = input::Rune(code, false);
    // Keys that give no character change nothing.
    if (ok) {
        base::utf8::AppendRune(searchQuery, ch);
        searchSel = 0;
        markDirty(kDirtyWin);
        logSearchState();
    }
}

// Drops the query and selection along with the overlay; drawSearch then returns at once.
void WM::closeSearch() {
    searchOpen = false;
    searchQuery.clear();
    searchSel = 0;
    markDirty(kDirtyWin);
}

void WM::drawSearch() {
    if (!searchOpen) {
        return;
    }
    const std::vector<App> results = searchResults();
    const int k = static_cast<int>(results.size());
    const int x = (fb->W() - kBoxW) / 2;
    // The box is centred on a third of the screen height and grows both ways with its rows: on 768
    // lines with six results, 256 - 170 / 2 = 171.
    const int y = fb->H() / 3 - (kResultH * k + 50) / 2;

    // A frame of 2 pixels on each side of the 50 + 20k content, hence 4 more in both directions.
    fb->FillRect(x - 2, y - 2, kBoxW + 4, kResultH * k + 54, kSearchBox);
    font::DrawText(*fb, x + 10, y + 5, "KivSearch", kSearchTitle, 1);

    fb->FillRect(x, y + 18, kBoxW, kFieldH, kSearchField);
    const std::string field = searchQuery + "\u2588";  // the block cursor
    font::DrawText(*fb, x + 10, y + 28, field, kSearchText, 1);
    if (const std::string hint = composeHint(searchQuery); !hint.empty()) {
        // Counts code points, not bytes, because a glyph is 8 pixels wide however many bytes
        // encode it; the cursor alone takes three.
        const int d = static_cast<int>(base::utf8::RuneCount(field));
        // Characters left for the hint. With five typed and the cursor, d is 6 and (292 - 48) / 8
        // gives 30; starting at 66 they end at 306, inside the 320 of the field.
        const int room = (292 - 8 * d) / 8;
        // The arrow and its blank use two places, so with less than three no letter of the reading
        // would show.
        if (room > 2) {
            font::DrawText(*fb, x + 8 * d + 18, y + 28,
                           firstRunes("\u2192 " + hint, static_cast<size_t>(room)), kSearchHint, 1);
        }
    }

    for (int i = 0; i < k; i++) {
        const App& r = results[static_cast<size_t>(i)];
        const bool sel = i == searchSel;
        // Rows start 2 pixels below the field, which ends at y + 46.
        const int ry = y + 48 + kResultH * i;
        fb->FillRect(x, ry, kBoxW, kResultH, sel ? kResultBandSel : kResultBand);
        font::DrawText(*fb, x + 10, ry + 6, r.Name, sel ? kResultNameSel : kResultName, 1);
        if (!r.Desc.empty()) {
            // Unclipped: a long description runs past the box.
            font::DrawText(*fb, x + 8 * static_cast<int>(r.Name.size()) + 26, ry + 6, r.Desc,
                           kResultDesc, 1);
        }
    }
}

std::string WM::searchStateLine() const {
    return base::Sprintf("wm search raw=%q hint=%q\n", searchQuery, composeHint(searchQuery));
}

void WM::logSearchState() {
    // Checked first so that the line and its hint are not worked out when logging is off. Edits of
    // the query come here; moving the selection does not.
    if (wmLogEnabled()) {
        (void)base::Stdout().Write(searchStateLine());
    }
}

}  // namespace zelko::wm
