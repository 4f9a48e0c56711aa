/*
 * Exercises the window manager's search box from its state to its pixels: which rows a query
 * yields, how keys edit it and move the selection, what Enter opens, what gets drawn, and what is
 * logged. The tests set the search fields directly and call the manager's own search methods, so
 * they hold its mutex while doing so. Most work on a desktop made by NewDesk; those that need a
 * catalogue and a document source use a shared fixture. Drawing is judged by counting exact
 * colours inside rectangles of a 1280 × 800 frame buffer, with positions worked out from 8-pixel
 * character cells.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/telemetry.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace chrome_testing;

// Linux input event key codes. The tests pass them to searchKey after an event type, where 1 is a
// key event, and before a value: 0 for release, 1 for press, 2 for auto-repeat.
constexpr uint16_t kEsc = 1, kBackspace = 14, kEnter = 28, kUp = 103, kDown = 108;
constexpr uint16_t kKeyE = 18, kKeyD = 32, kKeyI = 23, kKeyJ = 36, kKeyX = 45, kKey1 = 2, kF1 = 59;

// The defaulted equality lets a test compare the whole call log with one EXPECT_EQ, so a surplus
// call fails as surely as a wrong argument.
struct hookCall {
    std::string query;
    int n;
    bool operator==(const hookCall&) const = default;
};

// A desktop with eight catalogue rows and a document hook that records its calls and always
// offers eight documents, whatever it is asked for.
struct SearchDesk {
    // The hook captures `this` and the apps hold pointers into `opened`, so a desk must stay where
    // it was built: a copy's hook would still write to the first object's `calls`.
    Desk d = NewDesk();
    std::vector<hookCall> calls;
    // One counter per catalogue row, sized before the constructor hands out element addresses.
    // Growing it later would leave the apps with dangling pointers.
    std::vector<int> opened = std::vector<int>(8, 0);

    SearchDesk() {
        const std::pair<const char*, const char*> rows[] = {
            {"Editor", "Edit text files"},    {"Terminal", "Command shell"},
            {"Files", "Browse files"},        {"Monitor", "System monitor"},
            {"Settings", "System settings"},  {"Vorun", "Run scripts"},
            {"Packages", "Install packages"}, {"Source", "Version control"},
        };
        for (size_t i = 0; i < 8; i++) {
            d.wm->AddApp(TestApp(rows[i].first, rows[i].second, 100, 80, &opened[i]));
        }
        // Ignoring `n` is deliberate: eight documents are more than the six rows a result list
        // holds, so the tests can see whether the caller trims the surplus itself.
        d.wm->SetDocSearch([this](const std::string& q, int n) {
            calls.push_back({q, n});
            std::vector<App> docs;
            for (int i = 0; i < 8; i++) {
                docs.push_back(TestApp("doc" + std::to_string(i), "an excerpt"));
            }
            return docs;
        });
    }
};

std::vector<std::string> names(const std::vector<App>& rows) {
    std::vector<std::string> out;
    for (const App& a : rows) {
        out.push_back(a.Name);
    }
    return out;
}

// The list holds six rows and catalogue matches come first. For "FILE", Editor matches by
// description and Files by name, so the hook is asked for 6 − 2 = 4, returns eight, and only doc0
// to doc3 are kept.
TEST(Search, Results) {
    const struct {
        const char* query;
        std::vector<std::string> want;
        std::optional<hookCall> asked;
    } cases[] = {
        {"", {"Editor", "Terminal", "Files", "Monitor", "Settings", "Vorun"}, std::nullopt},
        // Eight rows hold an "s"; the first six are the list and the hook is not asked.
        {"s", {"Editor", "Terminal", "Files", "Monitor", "Settings", "Vorun"}, std::nullopt},
        // By name or description, in any case; the hook gets the query as typed and the
        // places left, and what it gives beyond them is dropped.
        {"FILE", {"Editor", "Files", "doc0", "doc1", "doc2", "doc3"}, hookCall{"FILE", 4}},
        {"system", {"Monitor", "Settings", "doc0", "doc1", "doc2", "doc3"}, hookCall{"system", 4}},
        {"zzz", {"doc0", "doc1", "doc2", "doc3", "doc4", "doc5"}, hookCall{"zzz", 6}},
    };
    for (const auto& c : cases) {
        // A new desk for each case keeps one query's hook calls out of the next one's log.
        SearchDesk s;
        base::MutexLock lock(s.d.wm->mu);
        s.d.wm->searchQuery = c.query;
        EXPECT_EQ(names(s.d.wm->searchResults()), c.want) << c.query;
        EXPECT_EQ(s.calls, c.asked ? std::vector<hookCall>{*c.asked} : std::vector<hookCall>{})
            << c.query;
    }
}

// With no hook set, the catalogue alone answers: "zzz" gives an empty list, while "text" is found
// only in Editor's description.
TEST(Search, ResultsWithoutAHook) {
    Desk d = NewDesk();
    d.wm->AddApp(TestApp("Editor", "Edit text files"));
    base::MutexLock lock(d.wm->mu);
    d.wm->searchQuery = "zzz";
    EXPECT_TRUE(d.wm->searchResults().empty());
    d.wm->searchQuery = "text";
    EXPECT_EQ(names(d.wm->searchResults()), std::vector<std::string>{"Editor"});
}

// A hint is wanted only where composing yields something other than plain ASCII; otherwise the
// result is empty.
TEST(Search, ComposeHint) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"", ""},
        {"xin", ""},         // neither convention changes it
        {"ddd", ""},         // Telex gives "dd": changed, but still ASCII
        {"a11", ""},         // VNI gives "a1"
        {"vieetj", "việt"},  // Telex
        {"xin chaof", "xin chào"},
        {"viet65 nam", "việt nam"},  // VNI, word by word: the line at once reads "viêt nạm"
        {"as1", "á1"},               // both read it as Vietnamese: Telex wins (VNI gives "ás")
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WM::composeHint(c.text), c.want) << c.text;
    }
}

// The rows form one session on a single manager, so each starts from the query and selection the
// previous one left. Inserting or reordering a row changes what the later ones must expect.
TEST(Search, Keys) {
    SearchDesk s;
    WM& wm = *s.d.wm;
    base::MutexLock lock(wm.mu);
    wm.searchOpen = true;
    const struct {
        const char* what;
        uint16_t type, code;
        int32_t value;
        const char* query;
        int sel;
        bool dirty;
    } steps[] = {
        {"a letter", 1, kKeyE, 1, "e", 0, true},
        {"a release is ignored", 1, kKeyX, 0, "e", 0, false},
        {"a repeat types", 1, kKeyD, 2, "ed", 0, true},
        {"a digit", 1, kKey1, 1, "ed1", 0, true},
        {"a key without a character", 1, kF1, 1, "ed1", 0, false},
        {"not a key event", 2, kKeyI, 1, "ed1", 0, false},
        {"backspace", 1, kBackspace, 1, "ed", 0, true},
        {"backspace", 1, kBackspace, 1, "e", 0, true},
        {"backspace to empty", 1, kBackspace, 1, "", 0, true},
        {"backspace on nothing", 1, kBackspace, 1, "", 0, false},
        {"up at the first", 1, kUp, 1, "", 0, false},
        {"down", 1, kDown, 1, "", 1, true},
        {"down", 1, kDown, 2, "", 2, true},
        {"down", 1, kDown, 1, "", 3, true},
        {"down", 1, kDown, 1, "", 4, true},
        {"down to the last of six", 1, kDown, 1, "", 5, true},
        {"down at the last", 1, kDown, 1, "", 5, false},
        {"up", 1, kUp, 1, "", 4, true},
        {"typing selects the first again", 1, kKeyI, 1, "i", 0, true},
        {"down", 1, kDown, 1, "i", 1, true},
        {"backspace selects the first again", 1, kBackspace, 1, "", 0, true},
    };
    for (const auto& st : steps) {
        // Cleared before every step, so the flags read below come from that key alone. Keys that
        // change nothing must leave them at 0, which avoids a needless repaint.
        wm.clearDirty();
        wm.searchKey(st.type, st.code, st.value);
        EXPECT_EQ(wm.searchQuery, st.query) << st.what;
        EXPECT_EQ(wm.searchSel, st.sel) << st.what;
        EXPECT_EQ(wm.peekDirty(), st.dirty ? kDirtyWin : 0u) << st.what;
        EXPECT_TRUE(wm.searchOpen) << st.what;
    }
    // All eight counters are still 0: typing and moving the selection opened nothing.
    EXPECT_EQ(std::count(s.opened.begin(), s.opened.end(), 0), 8);
}

TEST(Search, EnterOpensTheSelectionAndCloses) {
    const struct {
        const char* what;
        const char* query;
        int sel;
        int opened;  // catalogue row, −1 for none
    } cases[] = {
        {"the second of all", "", 1, 1},
        {"the only match", "shell", 0, 1},
        {"no results", "zzz", 0, -1},
        {"a selection past the results", "shell", 3, -1},
    };
    for (const auto& c : cases) {
        SearchDesk s;
        WM& wm = *s.d.wm;
        base::MutexLock lock(wm.mu);
        // Without this the hook's documents would fill the free places: "zzz" would list six of
        // them, and "shell" with selection 3 would land on doc2 instead of past the end.
        wm.docSearch = nullptr;
        wm.searchOpen = true;
        wm.searchQuery = c.query;
        wm.searchSel = c.sel;
        wm.clearDirty();
        wm.searchKey(1, kEnter, 1);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(s.opened[static_cast<size_t>(i)], i == c.opened ? 1 : 0)
                << c.what << " " << i;
        }
        EXPECT_EQ(wm.wins.size(), c.opened >= 0 ? 1u : 0u) << c.what;
        // The box closes and its state resets in every case, including those where Enter had
        // nothing to open.
        EXPECT_FALSE(wm.searchOpen) << c.what;
        EXPECT_EQ(wm.searchQuery, "") << c.what;
        EXPECT_EQ(wm.searchSel, 0) << c.what;
        // Masked, unlike the exact comparison in the key test, so other dirty bits may be set as
        // well.
        EXPECT_NE(wm.peekDirty() & kDirtyWin, 0u) << c.what;
    }
}

// The value 2 is an auto-repeat, so Escape has to work on a held key as well as on a first press.
TEST(Search, EscapeRepeatCloses) {
    SearchDesk s;
    WM& wm = *s.d.wm;
    base::MutexLock lock(wm.mu);
    wm.searchOpen = true;
    wm.searchQuery = "ed";
    wm.searchSel = 1;
    wm.searchKey(1, kEsc, 2);
    EXPECT_FALSE(wm.searchOpen);
    EXPECT_EQ(wm.searchQuery, "");
    EXPECT_EQ(wm.searchSel, 0);
    EXPECT_TRUE(wm.wins.empty());
}

// Each colour is distinct and none is 0, the value of an untouched pixel in these tests, so
// counting one colour tells which element was painted.
constexpr Color kBox = 0xff08101a, kTitle = 0xff4f9dff, kField = 0xff182840, kText = 0xffe0eaff,
                kHint = 0xff6f8db8, kBand = 0xff101c30, kBandSel = 0xff1a3a60, kName = 0xffb0c8e0,
                kNameSel = 0xffffffff, kDesc = 0xff506880;

// The query is set so that only the closed state can be what keeps the frame buffer blank.
TEST(Search, DrawsNothingWhenClosed) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    d.wm->searchQuery = "x";
    d.wm->drawSearch();
    EXPECT_EQ(CountColor(*d.fb, Rect{0, 0, 1280, 800}, 0), 1280 * 800);
}

TEST(Search, BoxWithoutResults) {
    Desk d = NewDesk();
    base::MutexLock lock(d.wm->mu);
    d.wm->searchOpen = true;
    d.wm->searchQuery = "zzz";
    d.wm->drawSearch();
    // x = (1280 − 320) / 2 = 480, y = 800 / 3 − 25 = 241: the box is (478, 239) 324 × 54.
    const Rect box{478, 239, 802, 293};
    EXPECT_EQ(PixelAt(*d.fb, box.x0, box.y0), kBox);
    EXPECT_EQ(PixelAt(*d.fb, box.x1 - 1, box.y1 - 1), kBox);
    // Rectangles exclude x1 and y1, so these four points lie one pixel outside the box, one on
    // each side. Together with the two corners above they pin its exact extent.
    for (auto [x, y] : {std::pair{box.x0 - 1, box.y0},
                        {box.x0, box.y0 - 1},
                        {box.x1, box.y1 - 1},
                        {box.x1 - 1, box.y1}}) {
        EXPECT_EQ(PixelAt(*d.fb, x, y), 0u) << x << "," << y;
    }
    // The two counts add up to the full 320 × 28, so no third colour appears in the field.
    EXPECT_EQ(CountColor(*d.fb, Rect{480, 259, 800, 287}, kField) +
                  CountColor(*d.fb, Rect{480, 259, 800, 287}, kText),
              320 * 28);
    EXPECT_GT(CountColor(*d.fb, Rect{490, 246, 562, 254}, kTitle), 0);  // "KivSearch"
    // "zzz" and the cursor: four cells from x + 10.
    EXPECT_GT(CountColor(*d.fb, Rect{490, 269, 514, 277}, kText), 0);
    // Four cells of 8 pixels from 490 end at 522; nothing of the text may appear after that.
    EXPECT_EQ(CountColor(*d.fb, Rect{522, 259, 800, 287}, kText), 0);
    EXPECT_EQ(CountColor(*d.fb, box, kHint), 0);  // "zzz" reads as nothing
}

TEST(Search, ResultBands) {
    Desk d = NewDesk();
    d.wm->AddApp(TestApp("Editor", "Edit text files"));
    d.wm->AddApp(TestApp("Notes", ""));
    d.wm->AddApp(TestApp("Long", std::string(100, 'x')));
    base::MutexLock lock(d.wm->mu);
    d.wm->searchOpen = true;
    d.wm->searchSel = 1;
    d.wm->drawSearch();
    // Three results: y = 266 − 55 = 211, bands at 259, 279, 299.
    EXPECT_EQ(PixelAt(*d.fb, 478, 209), kBox);
    EXPECT_EQ(PixelAt(*d.fb, 478, 208), 0u);
    // Each result adds a band of 20 to the empty box's 54, so three give 54 + 60 = 114, from row
    // 209 up to but not including 323.
    EXPECT_EQ(PixelAt(*d.fb, 801, 322), kBox);  // 324 × 114
    EXPECT_EQ(PixelAt(*d.fb, 801, 323), 0u);
    const int bands[] = {259, 279, 299};
    for (int i = 0; i < 3; i++) {
        const int y = bands[i];
        const bool sel = i == 1;
        EXPECT_EQ(PixelAt(*d.fb, 481, y), sel ? kBandSel : kBand) << i;
        EXPECT_EQ(PixelAt(*d.fb, 799, y + 19), sel ? kBandSel : kBand) << i;
        // Four cells wide because "Long" is the shortest name; a wider rectangle would reach
        // beyond it.
        const Rect name{490, y + 6, 490 + 32, y + 14};
        EXPECT_GT(CountColor(*d.fb, name, sel ? kNameSel : kName), 0) << i;
        EXPECT_EQ(CountColor(*d.fb, name, sel ? kName : kNameSel), 0) << i;
    }
    // Descriptions start 8 × (name bytes) + 26 from x; "Notes" has none.
    EXPECT_GT(CountColor(*d.fb, Rect{480 + 48 + 26, 265, 480 + 48 + 34, 273}, kDesc), 0);
    EXPECT_EQ(CountColor(*d.fb, Rect{480, 279, 1280, 299}, kDesc), 0);
    // The long one runs past the box's right edge.
    EXPECT_GT(CountColor(*d.fb, Rect{802, 305, 1280, 313}, kDesc), 0);
}

TEST(Search, HintIsCutToTheField) {
    // The query "dd dd …" reads "đ đ …"; its field text is the query and the cursor (d
    // characters) and the hint "→ đ đ …" starts at x + 8d + 18, cut to (292 − 8d) / 8.
    const struct {
        int words;
        // For one word d is 3, so (292 − 24) / 8 gives 33 cells; for ten words d is 30 and 52 / 8
        // gives 6. In the last case d is 34, which leaves 2 cells, only enough for the arrow and
        // its space, and no hint is expected.
        int drawnChars;  // 0: no hint
    } cases[] = {{1, 33}, {10, 6}, {11, 3}, {12, 0}};
    for (const auto& c : cases) {
        std::string q = "dd";
        for (int i = 1; i < c.words; i++) {
            q += " dd";
        }
        if (c.words == 12) {
            q = q.substr(0, 33);  // 33 characters: no room left
        }
        Desk d = NewDesk();
        base::MutexLock lock(d.wm->mu);
        d.wm->searchOpen = true;
        d.wm->searchQuery = q;
        d.wm->drawSearch();
        const int chars = static_cast<int>(q.size()) + 1;
        const int x0 = 480 + 8 * chars + 18;
        // Reaches the screen's edge instead of the field's at 800, so a hint that overflows is
        // counted too.
        const Rect field{480, 259, 1280, 287};
        const int hintTotal = CountColor(*d.fb, field, kHint);
        if (c.drawnChars == 0) {
            EXPECT_EQ(hintTotal, 0) << c.words;
            continue;
        }
        // The whole hint is the arrow, a space, one "đ" per word and the spaces between: 2w + 1
        // characters. One word needs only 3 of its 33 cells, while ten words would need 21 and get
        // 6.
        const int full = std::min(c.drawnChars, 2 + (2 * c.words - 1));
        EXPECT_GT(CountColor(*d.fb, Rect{x0, 269, x0 + 8 * full, 277}, kHint), 0) << c.words;
        // In all three drawn cases the limit falls at x = 786, for example 522 + 8 × 33 or 738 + 8
        // × 6.
        EXPECT_EQ(CountColor(*d.fb, Rect{x0 + 8 * c.drawnChars, 259, 1280, 287}, kHint), 0)
            << c.words;
        EXPECT_EQ(CountColor(*d.fb, Rect{480, 259, x0, 287}, kHint), 0) << c.words;
    }
}

// Quotes and backslashes in the query are escaped so that the quoted value stays readable, while
// Vietnamese letters pass through as they are. The box need not be open.
TEST(Search, StateLine) {
    const struct {
        const char* query;
        const char* want;
    } cases[] = {
        {"", "wm search raw=\"\" hint=\"\"\n"},
        {"vieetj", "wm search raw=\"vieetj\" hint=\"việt\"\n"},
        {"a\"b\\", "wm search raw=\"a\\\"b\\\\\" hint=\"\"\n"},
    };
    for (const auto& c : cases) {
        Desk d = NewDesk();
        base::MutexLock lock(d.wm->mu);
        d.wm->searchQuery = c.query;
        EXPECT_EQ(d.wm->searchStateLine(), c.want) << c.query;
    }
}

TEST(Search, LogsEachChangeOfTheQueryWhenTheConsoleLogIsOn) {
    Desk d = NewDesk();
    base::StringWriter switchLines;  // what the switch itself says when it flips
    SetConsoleLogWriter(&switchLines);
    // The log switch outlives this desk, so its state is remembered here and put back at the end
    // for the tests that follow.
    const bool was = wmLogEnabled();
    for (bool on : {true, false}) {
        // The switch can only be flipped, not set, so it is touched only when it differs from the
        // wanted state.
        if (wmLogEnabled() != on) {
            d.wm->toggleConsoleLog();
        }
        ::testing::internal::CaptureStdout();
        {
            base::MutexLock lock(d.wm->mu);
            d.wm->searchOpen = true;
            // Set directly, which logs nothing; only the changes made through searchKey are
            // expected in the output.
            d.wm->searchQuery = "viee";
            d.wm->searchKey(1, kKeyJ, 1);
            d.wm->searchKey(1, kUp, 1);  // the query stays: nothing to say
            d.wm->searchKey(1, kBackspace, 1);
            // Closing is not expected to add a line: the output ends with the one from the
            // backspace.
            d.wm->closeSearch();
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, on ? "wm search raw=\"vieej\" hint=\"việ\"\nwm search raw=\"viee\" "
                            "hint=\"viê\"\n"
                          : "")
            << on;
    }
    if (wmLogEnabled() != was) {
        d.wm->toggleConsoleLog();
    }
    // Must come after the restoring toggle, whose message still goes to `switchLines`, and before
    // that local writer is destroyed.
    SetConsoleLogWriter(nullptr);
}

}  // namespace
}  // namespace zelko::wm
