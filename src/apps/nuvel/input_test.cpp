/*
 * Drives browserApp without a person: helpers turn codes or text into key events for browserOnKey,
 * layout spans into click positions, and HTML or server addresses into pages. A draw through
 * drawBrowser sets the viewport height, applies a finished navigation and lays the page out, so
 * tests that click, search or submit on a real page draw first. The scroll tests mostly set
 * viewport and document by hand instead. Results are read from the browser's fields, from pixels
 * on the test screen and from the requests a local server recorded; the last test goes through the
 * window manager. Span pointers point into the current layout and must be looked up again after
 * the next one.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/screen_testing.h"
#include "apps/nuvel/internal/serve_testing.h"
#include "base/fmt.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "web/web/web.h"

namespace zelko::nuvel::internal {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using testing::Screen;

// The Vorun window's content area.
constexpr int kW = 718, kH = 473;

// evdev key codes.
constexpr uint16_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kShiftL = 42, kShiftR = 54,
                   kCaps = 58, kUp = 103, kLeft = 105, kRight = 106, kDown = 108;
constexpr uint16_t kKeyA = 30, kKeyH = 35, kKeyI = 23, kKey1 = 2, kKeyMinus = 12,
                   kKeySemicolon = 39, kKeySlash = 53;

// The third value tells the events apart: 1 is a press, 2 a repeat, 0 a release. browserOnKey sets
// Shift from every event, toggles Caps Lock on 1 alone, and drops other keys' 0, so 1 and 2 type
// alike.
input::Event press(uint16_t code) {
    return {input::kEvKey, code, 1};
}
input::Event repeat(uint16_t code) {
    return {input::kEvKey, code, 2};
}
input::Event release(uint16_t code) {
    return {input::kEvKey, code, 0};
}

// Nothing is drawn between the events, and Shift and Caps Lock stay in the browser afterwards, so
// a sequence that leaves Shift down affects the next call.
void keys(browserApp& b, const std::vector<input::Event>& events) {
    for (const input::Event& e : events) b.browserOnKey(e);
}

// Types ASCII text as a keyboard would: each character's key pressed and released, with Shift
// around it for the shifted row.
void typeText(browserApp& b, std::string_view text) {
    // Looks each character up by trying key codes 1 to 98, plain before shifted. ':' is first met
    // as the shifted semicolon key, so it is sent as Shift down, key down, key up, Shift up. The
    // lookup takes no Caps Lock, so the browser's must be off or letters come out in the other
    // case.
    for (const char ch : text) {
        bool typed = false;
        for (uint16_t code = 1; code < 99 && !typed; code++) {
            for (const bool shifted : {false, true}) {
                if (input::Rune(code, shifted) != std::pair<char32_t, bool>{char32_t(ch), true})
                    continue;
                if (shifted) b.browserOnKey(press(kShiftL));
                b.browserOnKey(press(code));
                b.browserOnKey(release(code));
                if (shifted) b.browserOnKey(release(kShiftL));
                typed = true;
                // Leaves the inner loop alone; `typed` in the outer loop's condition stops the
                // search, so a character that several keys give is typed once.
                break;
            }
        }
        // A failed ASSERT returns from this helper, not from the test that called it, which goes
        // on with the text typed so far.
        ASSERT_TRUE(typed) << "no key types " << ch;
    }
}

// Draws the browser as its window would until no navigation is pending, at most 20 s.
bool drawUntilApplied(browserApp& b, Screen& s) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // Drawing comes before the check because the draw is what applies a finished navigation.
        // The same draw then goes on to the layout, so on return the page can be clicked.
        wm::Canvas c = s.canvas();
        drawBrowser(c, b, 0);
        if (!b.navPending()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// A loopback address that refuses connections: its port was bound once, then closed.
std::string refusedURL() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still zero from the initialiser, so the system picks a free one and getsockname
    // writes it back into `a`. These are EXPECTs because an ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(fd);
    return base::Sprintf("http://127.0.0.1:%d/gone", ntohs(a.sin_port));
}

// Every span of a layout, in find order.
std::vector<const layout::Span*> spansOf(const layout::Document& d) {
    // The pointers refer to spans owned by `d` and dangle once that document is replaced or laid
    // out again.
    std::vector<const layout::Span*> out;
    std::function<void(const layout::Box&)> walk = [&](const layout::Box& box) {
        for (const layout::Line& line : box.Lines) {
            // A box's own lines go before its children, the same order recomputeFindMatches
            // produces with its stack.
            for (const layout::Span& s : line.Spans) out.push_back(&s);
        }
        for (const auto& c : box.Children) walk(*c);
    };
    if (d.Root) walk(*d.Root);
    return out;
}

// Compares the whole span, and spans here are single words: "Apple pie" is found as "Apple" or
// "pie", never as both. The first in tree order wins; null means there is none.
const layout::Span* spanWithText(const layout::Document& d, std::string_view text) {
    for (const layout::Span* s : spansOf(d)) {
        if (s->Text == text) return s;
    }
    return nullptr;
}

// Clicks the middle of a span where the browser shows it.
void clickSpan(browserApp& b, const layout::Span& s) {
    // Undoes what click() does with the page origin (12, 26) and the scroll offset. For Y = 500, H
    // = 10 and top = 400 it clicks at y = 131, which click() turns back into 131 + 400 - 26 = 505,
    // the span's middle. A span scrolled out of the viewport lands on the chrome or beyond and is
    // ignored.
    b.click(static_cast<int>(12 + s.X + s.W / 2), static_cast<int>(26 + s.Y - b.top + s.H / 2));
}

// A browser showing `html` laid out by a draw on `s`, without a server.
void showPage(browserApp& b, Screen& s, const std::string& html) {
    // Sets the tree directly, with no navigation. ensureLayout compares widths, not trees, so this
    // suits a browser not yet laid out at this screen's width; a second page at the same width
    // would normally keep the first one's layout.
    b.domRoot = web::Parse(html);
    b.base = "http://page.test/dir/page.html";
    wm::Canvas c = s.canvas();
    drawBrowser(c, b, 0);
}

// What a key sequence changes in the browser.
struct keyState {
    // An empty start replaces the home address a new browser begins with, so expected addresses
    // hold just what was typed.
    std::string url;
    // 0 is the address bar, 1 the page and 2 a form being typed into.
    int focus = 0;
    int formFocus = -1;
    std::vector<std::string> formVals = {};
    bool capsLock = false;
};

// Fields left out of `want` are still compared, at their defaults: {"a1-;/"} also demands that the
// address bar keeps the focus, no form is focused and Caps Lock is off.
struct keyCase {
    std::string name;
    keyState start;
    std::vector<input::Event> events;
    keyState want;
};

TEST(BrowserKeys, TypingRouting) {
    // Some cases end with a key that shows where the focus went. After Esc in a form, 'a' goes to
    // the page, which ignores it, so the address stays "u". In the focused form "x" grows to
    // "xHii", Backspace makes it "xHi", and Tab is taken by the form without a character or a
    // change of focus. A form index of 3 with one stored value tests the range check in keyForm.
    const std::vector<keyCase> cases = {
        {"letters, digits and punctuation",
         {},
         {press(kKeyA), release(kKeyA), press(kKey1), press(kKeyMinus), press(kKeySemicolon),
          press(kKeySlash)},
         {"a1-;/"}},
        {"shift over letters, digits and punctuation",
         {},
         {press(kShiftL), press(kKeyA), press(kKey1), press(kKeyMinus), press(kKeySemicolon),
          release(kShiftL), press(kKeyA)},
         {"A!_:a"}},
        {"the right shift",
         {},
         {press(kShiftR), press(kKeyA), release(kShiftR), press(kKeyA)},
         {"Aa"}},
        {"a shift repeat keeps it held",
         {},
         {press(kShiftL), repeat(kShiftL), press(kKeyA)},
         {"A"}},
        {"caps lock turns letters only",
         {},
         {press(kCaps), release(kCaps), press(kKeyA), press(kKey1), press(kKeyMinus)},
         {"A1-", 0, -1, {}, true}},
        {"caps lock with shift",
         {},
         {press(kCaps), release(kCaps), press(kShiftL), press(kKeyA), press(kKey1),
          press(kKeyMinus), press(kKeySemicolon)},
         {"a!_:", 0, -1, {}, true}},
        {"a second caps lock press turns it off",
         {},
         {press(kCaps), release(kCaps), press(kCaps), release(kCaps), press(kKeyA)},
         {"a"}},
        {"a caps lock repeat does not toggle",
         {},
         {press(kCaps), repeat(kCaps), release(kCaps), press(kKeyA)},
         {"A", 0, -1, {}, true}},
        {"repeats type", {}, {press(kKeyA), repeat(kKeyA), repeat(kKeyA), release(kKeyA)}, {"aaa"}},
        {"releases never type", {"x"}, {release(kKeyA), release(kKey1), release(kKeySlash)}, {"x"}},
        {"backspace removes the last byte, repeats too",
         {"abc"},
         {press(kBackspace), repeat(kBackspace)},
         {"a"}},
        {"backspace on an empty address", {""}, {press(kBackspace)}, {""}},
        {"keys without a character", {"x"}, {press(kEsc), press(kDown), press(kUp)}, {"x"}},
        {"tab toggles page and address bar",
         {"x"},
         {press(kTab), press(kKeyA), press(kTab), press(kKeyH)},
         {"xh", 0}},
        {"a tab release does nothing", {"x"}, {release(kTab)}, {"x", 0}},
        {"enter on a blank address moves to the page", {"  "}, {press(kEnter)}, {"  ", 1}},
        {"typing goes to the focused form",
         {"u", 2, 1, {"", "x"}},
         {press(kShiftL), press(kKeyH), release(kShiftL), press(kKeyI), repeat(kKeyI),
          press(kBackspace), press(kTab)},
         {"u", 2, 1, {"", "xHi"}}},
        {"esc leaves the form with its value",
         {"u", 2, 0, {"ab"}},
         {press(kEsc), press(kKeyA)},
         {"u", 1, -1, {"ab"}}},
        {"enter without a page leaves the form",
         {"u", 2, 0, {"ab"}},
         {press(kEnter)},
         {"u", 1, -1, {"ab"}}},
        {"no form entry: typing and backspace do nothing",
         {"u", 2, 3, {"a"}},
         {press(kKeyA), press(kBackspace)},
         {"u", 2, 3, {"a"}}},
        {"no form focused: typing does nothing",
         {"u", 2, -1, {"a"}},
         {press(kKeyA), press(kBackspace)},
         {"u", 2, -1, {"a"}}},
    };
    for (const keyCase& c : cases) {
        SCOPED_TRACE(c.name);
        browserApp b;
        b.url = c.start.url;
        b.focus = c.start.focus;
        b.formFocus = c.start.formFocus;
        b.formVals = c.start.formVals;
        // Taken before the keys, since Enter on a blank address or in a form without a page must
        // leave even the status text alone.
        const std::string status = b.status;
        keys(b, c.events);
        EXPECT_EQ(b.url, c.want.url);
        EXPECT_EQ(b.focus, c.want.focus);
        EXPECT_EQ(b.formFocus, c.want.formFocus);
        EXPECT_EQ(b.formVals, c.want.formVals);
        EXPECT_EQ(b.capsLock, c.want.capsLock);
        EXPECT_EQ(b.status, status) << "nothing was loaded";
        EXPECT_FALSE(b.navPending());
    }
}

// A page 1000 pixels high in a viewport of 400: the offset stays within 0 to 600.
TEST(BrowserScroll, PageKeysAndClamps) {
    // A step with a key sends it and ignores `wheel`; a step without one passes `wheel` to
    // scroll().
    struct step {
        std::optional<input::Event> key;
        int64_t wheel;
        int64_t wantTop;
    };
    // All steps run on one browser, each from the offset the last one left. From 240 a wheel of
    // 350 gives 590, and Right's 120 more would be 710, cut to 600. INT64_MAX is added while the
    // offset is 600, so a plain sum would overflow; scroll() saturates first and then clamps.
    const std::vector<step> steps = {
        {press(kDown), 0, 20},        {repeat(kDown), 0, 40},       {press(kUp), 0, 20},
        {press(kUp), 0, 0},           {press(kUp), 0, 0},           {press(kRight), 0, 120},
        {press(kRight), 0, 240},      {release(kRight), 0, 240},    {std::nullopt, 350, 590},
        {press(kRight), 0, 600},      {press(kDown), 0, 600},       {press(kLeft), 0, 480},
        {std::nullopt, -1000, 0},     {std::nullopt, 1 << 30, 600}, {std::nullopt, INT64_MAX, 600},
        {std::nullopt, INT64_MIN, 0},
    };
    browserApp b;
    b.focus = 1;
    // Nothing is drawn in this test, so the viewport height that drawBrowser would set is given by
    // hand. The largest offset is then 1000 - 400 = 600.
    b.viewportH = 400;
    layout::Document d;
    d.Root = std::make_unique<layout::Box>();
    d.Height = 1000;
    b.doc = std::move(d);
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        if (steps[i].key) {
            b.browserOnKey(*steps[i].key);
        } else {
            b.scroll(steps[i].wheel);
        }
        EXPECT_EQ(b.top, steps[i].wantTop);
    }

    // The address bar takes no page keys.
    b.focus = 0;
    b.browserOnKey(press(kDown));
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.url, std::string(kHomeAddress));

    // A page shorter than its viewport, and no page, do not scroll.
    b.doc->Height = 300;
    // The largest offset works out as 300 - 400 = -100, which scroll() raises to 0. Without a
    // document it starts at 0 and stays there.
    b.scroll(50);
    EXPECT_EQ(b.top, 0);
    b.doc.reset();
    b.scroll(50);
    EXPECT_EQ(b.top, 0);
}

TEST(BrowserScroll, BackspaceGoesBack) {
    browserApp b;
    b.focus = 1;
    b.browserOnKey(press(kBackspace));
    EXPECT_EQ(b.status, "no history");
    EXPECT_FALSE(b.navPending());

    const std::string prev = refusedURL();
    // The refused address keeps the load on this machine. No draw follows, so the result is not
    // applied and the checks see the state right after the key: the entry is off the back stack
    // and the load is pending.
    b.hist = {prev};
    b.browserOnKey(press(kBackspace));
    EXPECT_EQ(b.status, "loading " + prev + " …");
    EXPECT_TRUE(b.hist.empty());
    EXPECT_TRUE(b.navPending());
}

std::string sourceLines(int n, bool finalNewline) {
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i > 0) s += '\n';
        s += base::Sprintf("line %d", i);
    }
    if (finalNewline) s += '\n';
    return s;
}

// In source view a line is 10 pixels: the offset stops where the last line meets the
// viewport's bottom.
TEST(BrowserScroll, SourceView) {
    struct sourceCase {
        std::string name;
        std::string body;
        int64_t viewportH;
        int64_t d;
        int64_t wantTop;
    };
    // The limit is 10 * newlines - viewport + 10. Fifty lines have 49 newlines: 490 - 200 + 10 =
    // 300, and a closing newline makes it 310. Five lines give 40 - 200 + 10 = -150, which becomes
    // 0.
    const std::vector<sourceCase> cases = {
        {"fifty lines", sourceLines(50, false), 200, 100000, 300},
        {"fifty lines, part way", sourceLines(50, false), 200, 125, 125},
        {"a closing newline is one more line", sourceLines(50, true), 200, 100000, 310},
        {"fewer lines than the viewport holds", sourceLines(5, false), 200, 50, 0},
        {"one line", "x", 200, 50, 0},
        {"upwards", sourceLines(50, false), 200, -10, 0},
    };
    for (const sourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        browserApp b;
        b.viewSource = true;
        b.lastBody = c.body;
        b.viewportH = c.viewportH;
        // A page of its own does not count.
        layout::Document d;
        // Tall enough to show a mix-up: if scroll() used the page's height here, the first case
        // would reach 99800 instead of 300.
        d.Height = 100000;
        b.doc = std::move(d);
        b.scroll(c.d);
        EXPECT_EQ(b.top, c.wantTop);
    }

    // Drawn at the largest offset, the last line fills the viewport's last ten rows.
    browserApp b;
    b.viewSource = true;
    b.lastBody = sourceLines(50, false);
    Screen s(400, 240);  // a viewport of 200
    wm::Canvas c = s.canvas();
    // This first draw sets the viewport height that the scroll below is clamped with.
    drawBrowser(c, b, 0);
    ASSERT_EQ(b.viewportH, 200);
    b.scroll(100000);
    c = s.canvas();
    drawBrowser(c, b, 0);
    EXPECT_GT(s.count(12, 26 + 190, 100, 10, kSourceText), 0);
    EXPECT_EQ(s.count(12, 26 + 200, 100, 10, kSourceText), 0);
}

// The gaps leave the first match at the top and put the other two close together far below it, so
// one offset can show both. The last gap leaves room to scroll past them. "pineapple" matches in
// the middle of its word, "banana" not at all.
const char kFindPage[] =
    "<body style=\"margin:0\"><p>Apple pie</p><p>banana</p><div style=\"height:2000px\"></div>"
    "<p>An APPLE a day</p><p>pineapple</p><div style=\"height:2000px\"></div></body>";

TEST(BrowserFind, QueryMatchesAndWraps) {
    browserApp b;
    Screen s(kW, kH);
    showPage(b, s, kFindPage);
    ASSERT_TRUE(b.doc.has_value());
    const int64_t maxTop = b.doc->Height - b.viewportH;
    ASSERT_GT(maxTop, 0);
    // Set directly rather than by a shortcut, with a form focused as well, to prove that
    // browserOnKey asks the find bar first.
    b.findOpen = true;
    // Keys go to the find bar before a form.
    b.focus = 2;
    b.formFocus = 0;
    b.formVals = {""};

    typeText(b, "apple");
    EXPECT_EQ(b.findQuery, "apple");
    EXPECT_EQ(b.formVals, std::vector<std::string>{""});
    std::vector<std::string> texts;
    for (const findMatch& m : b.findMatches) texts.push_back(m.Text);
    ASSERT_THAT(texts, ElementsAre("Apple", "APPLE", "pineapple"));
    // Each match is its whole span.
    for (const findMatch& m : b.findMatches) {
        // The three texts differ as exact strings, so each names one span even though the search
        // ignores case.
        const layout::Span* sp = spanWithText(*b.doc, m.Text);
        ASSERT_NE(sp, nullptr) << m.Text;
        EXPECT_EQ(
            (std::vector<int64_t>{m.X, m.Y, m.W, m.H, m.Scale}),
            (std::vector<int64_t>{sp->X, sp->Y, sp->W, sp->H, std::max<int64_t>(sp->Scale, 1)}));
    }
    EXPECT_EQ(b.findIdx, 0);
    EXPECT_EQ(b.top, 0);  // the first match is in view

    // Copies, not references: the Backspace step searches again, which clears and refills
    // findMatches.
    const findMatch second = b.findMatches[1], third = b.findMatches[2];
    // The same sum as scrollToCurrentMatch: a match out of view is placed a third of the viewport
    // down. The viewport is 473 - 40 = 433 high, so 144 pixels stay above the match.
    const int64_t secondTop = std::clamp<int64_t>(second.Y - b.viewportH / 3, 0, maxTop);
    const int64_t thirdTop = std::clamp<int64_t>(third.Y - b.viewportH / 3, 0, maxTop);
    struct step {
        std::vector<input::Event> events;
        int wantIdx;
        int64_t wantTop;
    };
    // The index goes 0, 1, 2, wraps to 0, then back to 2 and 1, and the last step resets it to 0.
    // The offset changes just where the new match is not wholly in view. The repeated Enter steps
    // like a press.
    const std::vector<step> steps = {
        {{press(kEnter)}, 1, secondTop},
        // The third is in view already.
        {{repeat(kEnter)}, 2, secondTop},
        {{press(kEnter)}, 0, 0},
        // Shift+Enter on the first goes to the last.
        {{press(kShiftL), press(kEnter), release(kEnter), release(kShiftL)}, 2, thirdTop},
        // The second is in view from there.
        {{press(kShiftR), press(kEnter), release(kShiftR)}, 1, thirdTop},
        // A shorter query searches again from the first match.
        {{press(kBackspace)}, 0, 0},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        keys(b, steps[i].events);
        EXPECT_EQ(b.findIdx, steps[i].wantIdx);
        EXPECT_EQ(b.top, steps[i].wantTop);
    }
    EXPECT_EQ(b.findQuery, "appl");
    EXPECT_EQ(b.findMatches.size(), 3u);

    // The current match is painted over its whole span, the others in the match colour.
    wm::Canvas c = s.canvas();
    // The width is unchanged, so this draw makes no new layout. A new one would size formVals to
    // the page's forms, of which it has none, and drop the value set by hand that the end of the
    // test types into.
    drawBrowser(c, b, 0);
    const findMatch& first = b.findMatches[0];
    // The offset is back at 0, so the match sits at its layout position plus the page origin. Its
    // top left and bottom right pixels are checked, which shows that the colour covers the full
    // extent.
    EXPECT_EQ(s.at(static_cast<int>(12 + first.X), static_cast<int>(26 + first.Y)), kFindCurrent);
    EXPECT_EQ(s.at(static_cast<int>(12 + first.X + first.W - 1),
                   static_cast<int>(26 + first.Y + first.H - 1)),
              kFindCurrent);

    // No match: Enter does nothing.
    typeText(b, "q");
    EXPECT_TRUE(b.findMatches.empty());
    EXPECT_EQ(b.findIdx, -1);
    b.browserOnKey(press(kEnter));
    EXPECT_EQ(b.findIdx, -1);
    EXPECT_EQ(b.top, 0);

    // An upper-case query finds lower-case text.
    keys(b, {press(kBackspace), press(kBackspace), press(kBackspace), press(kBackspace),
             press(kBackspace)});
    EXPECT_EQ(b.findQuery, "");
    // An empty query has to be stopped before the search, because an empty string is found in
    // every span.
    EXPECT_TRUE(b.findMatches.empty());
    typeText(b, "PIE");
    texts.clear();
    for (const findMatch& m : b.findMatches) texts.push_back(m.Text);
    EXPECT_THAT(texts, ElementsAre("pie"));

    // Esc closes the bar; Backspace on an empty query did nothing before it.
    b.browserOnKey(press(kEsc));
    EXPECT_FALSE(b.findOpen);
    EXPECT_EQ(b.findQuery, "");
    EXPECT_TRUE(b.findMatches.empty());
    EXPECT_EQ(b.findIdx, -1);
    // The form has the keys again.
    typeText(b, "x");
    // Closing the find bar left the focus at 2 and the form index at 0, so the key goes to
    // keyForm.
    EXPECT_EQ(b.formVals, std::vector<std::string>{"x"});
}

TEST(BrowserFind, NothingToSearch) {
    browserApp b;
    b.findOpen = true;
    b.browserOnKey(press(kBackspace));
    EXPECT_EQ(b.findQuery, "");
    // No page: the query grows, nothing matches.
    typeText(b, "ab");
    EXPECT_EQ(b.findQuery, "ab");
    EXPECT_TRUE(b.findMatches.empty());
    // recomputeFindMatches resets the index before it notices that there is no document, so
    // nothing is left for Enter to step through.
    EXPECT_EQ(b.findIdx, -1);
}

// The 1500 pixel gaps allow the far link to be scrolled both above and below the viewport. Its
// target is not among the pages, as the test stops at the status text of that load.
const std::map<std::string, std::string> kLinkPages = {
    {"index.html",
     "<html><body style=\"margin:0\"><p><a href=\"other.html\">near</a> text</p>"
     "<div style=\"height:1500px\"></div><p><a href=\"sub/far.html\">far</a></p>"
     "<div style=\"height:1500px\"></div></body></html>"},
    {"other.html", "<html><head><title>Other</title></head><body><p>other</p></body></html>"},
};

class BrowserClicks : public ::testing::Test {
  protected:
    // The server is a member, so it has been constructed by now and each test has its own. Port 0
    // marks one that did not start; skipping here keeps the test body from running.
    void SetUp() override {
        if (server_.Port() == 0) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
    }
    testing::PageServer server_{kLinkPages};
};

TEST_F(BrowserClicks, TypedAddressThenLinks) {
    browserApp b;
    Screen s(kW, kH);
    // Typed into the address bar and entered.
    b.url.clear();
    const std::string index = server_.URL("index.html");
    typeText(b, index);
    EXPECT_EQ(b.url, index);
    b.browserOnKey(press(kEnter));
    EXPECT_EQ(b.focus, 1);
    EXPECT_EQ(b.status, "loading " + index + " …");
    ASSERT_TRUE(drawUntilApplied(b, s));
    ASSERT_EQ(b.base, index);
    ASSERT_TRUE(b.doc.has_value());

    // These point into the current layout. After the navigations below `far` is looked up again,
    // since its old span is gone.
    const layout::Span* near = spanWithText(*b.doc, "near");
    const layout::Span* text = spanWithText(*b.doc, "text");
    const layout::Span* far = spanWithText(*b.doc, "far");
    ASSERT_NE(near, nullptr);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(far, nullptr);

    // Text that is no link, and the blank page beside it, do nothing.
    clickSpan(b, *text);
    b.click(600, 300);
    EXPECT_FALSE(b.navPending());

    // The far link scrolled up under the address bar, then down below the viewport: clicks
    // on the chrome do not reach it.
    ASSERT_TRUE(b.doc->HitTest(far->X + 2, far->Y + 1).Found);
    // Without the check for the chrome, y = 10 would map to 10 + top - 26 = far->Y + 1, the point
    // just shown to be a hit.
    b.top = far->Y + 17;
    b.click(static_cast<int>(12 + far->X + 2), 10);
    // The same point from the other side: y - 26 + top is again far->Y + 1, but y - 26 is three
    // pixels past the viewport's height.
    b.top = far->Y + 1 - b.viewportH - 3;
    b.click(static_cast<int>(12 + far->X + 2), static_cast<int>(26 + b.viewportH + 3));
    EXPECT_FALSE(b.navPending());
    b.top = 0;

    // A link navigates to its resolved address and keeps this page on the back stack.
    clickSpan(b, *near);
    EXPECT_EQ(b.status, "loading " + server_.URL("other.html") + " …");
    ASSERT_TRUE(drawUntilApplied(b, s));
    EXPECT_EQ(b.title, "Other");
    // One entry: the address typed at the start had no page before it to keep.
    EXPECT_EQ(b.hist, std::vector<std::string>{index});

    // Backspace on the page goes back; the far link, scrolled into view, resolves below the
    // page's folder.
    b.browserOnKey(press(kBackspace));
    ASSERT_TRUE(drawUntilApplied(b, s));
    ASSERT_EQ(b.base, index);
    EXPECT_TRUE(b.hist.empty());
    far = spanWithText(*b.doc, "far");
    ASSERT_NE(far, nullptr);
    b.scroll(far->Y - 100);
    EXPECT_EQ(b.top, far->Y - 100);
    clickSpan(b, *far);
    EXPECT_EQ(b.status, "loading " + server_.URL("sub/far.html") + " …");
}

// The pages carry values that must not turn up in a request: the password, the checkbox, the
// button's "Go" and the search field's "own". The form in again.html has no action, so it goes
// back to the page's own address.
const std::map<std::string, std::string> kFormPages = {
    {"get.html",
     "<form action=\"/search\"><input name=\"q\"><input type=\"hidden\" name=\"lang\" "
     "value=\"en\"><input type=\"password\" name=\"pw\" value=\"secret\"><input "
     "type=\"checkbox\" name=\"c\" value=\"on\"><input type=\"submit\" name=\"go\" "
     "value=\"Go\"></form>"},
    {"noname.html",
     "<form action=\"/plain\"><input placeholder=\"type\"><input type=\"submit\"></form>"},
    {"dup.html",
     "<form action=\"found#top\"><input type=\"hidden\" name=\"a\" value=\"1\"><input "
     "name=\"b\"><input type=\"search\" name=\"s\" value=\"own\"><input type=\"hidden\" "
     "name=\"a\" value=\"2\"></form>"},
    {"again.html", "<p>results</p><form><input name=\"q\"></form>"},
    {"two.html",
     "<form action=\"/one\"><input name=\"a\"></form><form action=\"/two\"><input "
     "name=\"b\"></form>"},
    {"post.html",
     "<form action=\"/post?via=form\" method=\"post\"><input name=\"msg\"><input "
     "type=\"email\" name=\"second\"><input type=\"hidden\" name=\"t\" value=\"x y&amp;z\">"
     "</form>"},
    {"postempty.html",
     "<form action=\"/post\" method=\"Post\"><input><input type=\"submit\"></form>"},
};

class BrowserForms : public ::testing::Test {
  protected:
    void SetUp() override {
        if (server_.Port() == 0) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
    }
    // Hands out the requests it received through Next, in the order they came, the page load
    // before the submission.
    testing::RecordingServer server_{kFormPages};
};

// The field span of a form, its submit button or its first other field.
const layout::Span* fieldSpan(const layout::Document& d, int form, bool submit) {
    // Takes the first match in tree order and gives null when the form shows no such field.
    // Callers that want the button pass `submit` as true.
    for (const layout::Span* s : spansOf(d)) {
        if (s->Field && s->Field->FormIndex == form && s->Field->IsSubmit == submit) return s;
    }
    return nullptr;
}

// Enter goes through keyForm, a click on the button through click(); both end in submitForm.
enum class Send { Enter, Button };

// What was typed into a form belongs to the document: a new layout of the same page (a
// resized window, a picture arriving) keeps it, a new page starts empty.
TEST_F(BrowserForms, TypedValuesSurviveARelayoutOfTheSamePage) {
    browserApp b;
    Screen s(kW, kH);
    b.navigate(server_.URL("two.html"), Push::Yes);
    ASSERT_TRUE(drawUntilApplied(b, s));
    const layout::Span* field = fieldSpan(*b.doc, 1, false);
    ASSERT_NE(field, nullptr);
    clickSpan(b, *field);
    typeText(b, "kept");
    // 200 pixels less width is what makes ensureLayout run again on the same tree. The layout
    // width becomes 518 - 16 = 502, which proves that it did. `field` must not be used after this.
    Screen narrower(kW - 200, kH);
    wm::Canvas c = narrower.canvas();
    drawBrowser(c, b, 0);
    EXPECT_EQ(b.layoutW, kW - 200 - 16);
    EXPECT_EQ(b.formVals, (std::vector<std::string>{"", "kept"}));
    EXPECT_EQ(b.formFocus, 1);

    b.navigate(server_.URL("again.html"), Push::Yes);
    ASSERT_TRUE(drawUntilApplied(b, s));
    // The new page has another tree, so the values start over with one empty entry for its one
    // form.
    EXPECT_EQ(b.formVals, std::vector<std::string>{""});
}

TEST_F(BrowserForms, SubmissionsAsTheServerSeesThem) {
    struct formCase {
        std::string name;
        std::string address;  // the page with the form
        int form;
        std::string typed;
        Send send;
        std::string wantMethod, wantPath, wantBody;
    };
    // Pairs are sent in name order, so lang comes before q although q is first in the page, and "a
    // b&c" is encoded as a+b%26c. In dup.html the typed value goes to b and is then used up,
    // leaving s empty. A GET replaces the query of its target, while the POST keeps "via=form" in
    // the address and puts its pairs in the body.
    const std::vector<formCase> cases = {
        {"hidden pair first, password, checkbox and button not sent", "get.html", 0, "a b&c",
         Send::Enter, "GET", "/search?lang=en&q=a+b%26c", ""},
        {"the submit button sends the typed value", "get.html", 0, "x", Send::Button, "GET",
         "/search?lang=en&q=x", ""},
        {"no named fields: no query", "noname.html", 0, "typed", Send::Enter, "GET", "/plain", ""},
        {"no named fields by the button", "noname.html", 0, "", Send::Button, "GET", "/plain", ""},
        {"later names replace, later text fields empty, the fragment stays unsent", "dup.html", 0,
         "v", Send::Enter, "GET", "/found?a=2&b=v&s=", ""},
        {"the page's own query is replaced", "again.html?q=old&page=2", 0, "new", Send::Enter,
         "GET", "/again.html?q=new", ""},
        {"the second form", "two.html", 1, "z", Send::Enter, "GET", "/two?b=z", ""},
        {"post sends the pairs as its body", "post.html", 0, "hi there", Send::Enter, "POST",
         "/post?via=form", "msg=hi+there&second=&t=x+y%26z"},
        {"post without pairs", "postempty.html", 0, "", Send::Button, "POST", "/post", ""},
    };
    for (const formCase& c : cases) {
        SCOPED_TRACE(c.name);
        browserApp b;
        Screen s(kW, kH);
        const std::string page = server_.URL(c.address);
        b.navigate(page, Push::Yes);
        ASSERT_TRUE(drawUntilApplied(b, s));
        ASSERT_EQ(b.base, page);
        // Takes the page load off the record; otherwise the check after the submission would read
        // this request instead.
        auto loaded = server_.Next();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->Path, "/" + c.address);

        const layout::Span* field = fieldSpan(*b.doc, c.form, false);
        ASSERT_NE(field, nullptr);
        clickSpan(b, *field);
        EXPECT_EQ(b.focus, 2);
        EXPECT_EQ(b.formFocus, c.form);
        typeText(b, c.typed);
        ASSERT_EQ(b.formVals.size(), b.doc->Forms.size());
        EXPECT_EQ(b.formVals[static_cast<size_t>(c.form)], c.typed);
        if (c.send == Send::Enter) {
            b.browserOnKey(press(kEnter));
            // Checked for Enter alone: a click on the button moves the focus to the page but
            // leaves formFocus on the form.
            EXPECT_EQ(b.formFocus, -1);
        } else {
            const layout::Span* button = fieldSpan(*b.doc, c.form, true);
            ASSERT_NE(button, nullptr);
            clickSpan(b, *button);
        }
        EXPECT_EQ(b.focus, 1);
        EXPECT_TRUE(b.navPending());
        // Waits until the server has answered and the answer is applied. Targets such as /search
        // are not among the pages, so for a GET the request and the back stack count, not what is
        // shown.
        ASSERT_TRUE(drawUntilApplied(b, s));

        auto sent = server_.Next();
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(sent->Method, c.wantMethod);
        EXPECT_EQ(sent->Path, c.wantPath);
        EXPECT_EQ(sent->Body, c.wantBody);
        if (c.wantMethod == "POST") {
            EXPECT_EQ(sent->Headers["content-type"], "application/x-www-form-urlencoded");
            EXPECT_EQ(b.title, "Posted");
        } else {
            EXPECT_FALSE(sent->Headers.contains("content-type"));
        }
        EXPECT_EQ(b.hist, std::vector<std::string>{page});
    }
}

TEST(BrowserFormsOffline, NoPageOrNoSuchForm) {
    browserApp b;
    b.submitForm(0);
    EXPECT_FALSE(b.navPending());
    Screen s(kW, kH);
    showPage(b, s, "<form><input name=q></form>");
    ASSERT_EQ(b.doc->Forms.size(), 1u);
    // With one form, 0 is the sole valid index; these are the values just outside it and one
    // further away.
    for (int index : {-1, 1, 7}) {
        b.submitForm(index);
        EXPECT_FALSE(b.navPending()) << index;
    }
    // A click on nothing and a click without a page change nothing.
    b.click(600, 400);
    EXPECT_EQ(b.focus, 0);
    EXPECT_EQ(b.formFocus, -1);
    b.doc.reset();
    // The point lies inside the page area, so it is the missing document that ends the click, not
    // the check for the chrome.
    b.click(20, 30);
    EXPECT_EQ(b.focus, 0);
}

// Through the window manager, as a person types: Esc closes the browser's own bar and leaves
// the window open, keys reach the address bar again, and Esc with no bar open closes the
// window.
TEST(BrowserEscape, EscClosesTheBarBeforeTheWindow) {
    constexpr uint16_t kLeftCtrl = 29, kKeyF = 33;
    const struct {
        const char* bar;
        std::vector<input::Event> open;       // typed to open it; none: a form field clicked
        std::vector<input::Event> toAddress;  // typed after Esc to reach the address bar
    } cases[] = {
        {"find bar", {press(kLeftCtrl), press(kKeyF), release(kKeyF), release(kLeftCtrl)}, {}},
        {"form bar", {}, {press(kTab)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bar);
        std::shared_ptr<framebuffer::FB> fb = framebuffer::FB::NewOffscreen(800, 600);
        std::shared_ptr<wm::WM> desk = wm::WM::New(fb);
        builtBrowser built = buildBrowser();
        browserApp& b = *built.app;
        std::shared_ptr<wm::Window> win = std::move(built.win);
        desk->Add(win);
        // Events enter at the window manager, which handles Esc for windows itself, so the test
        // covers who gets the key first. The browser's lock is released before each call.
        const auto feed = [&](const std::vector<input::Event>& events) {
            for (const input::Event& e : events) desk->dispatchInput(e);
        };
        // Counts the open windows under the manager's own lock: 1 while the browser is open, 0
        // once it has closed.
        const auto onStack = [&] {
            base::MutexLock lock(desk->mu);
            return desk->wins.size();
        };
        std::string typed;
        {
            base::MutexLock lock(win->appMu);
            typed = b.url + "a";
        }
        feed(c.open);
        {
            // The window's renderer draws under its application lock.
            base::MutexLock lock(win->appMu);
            // No page with a form is loaded here, so the state is set by hand. The check below
            // makes sure that a bar is open, or the first Esc would test nothing.
            if (c.open.empty()) {
                b.focus = 2;  // as a click on a form's field leaves it
                b.formFocus = 0;
            }
            ASSERT_TRUE(b.findOpen || b.focus == 2);
        }
        feed({press(kEsc), release(kEsc)});
        EXPECT_EQ(onStack(), 1u);
        // Esc in the find bar leaves the focus on the address bar, so no key is needed. Esc in a
        // form moves it to the page, and one Tab brings it back.
        feed(c.toAddress);
        feed({press(kKeyA), release(kKeyA)});
        {
            base::MutexLock lock(win->appMu);
            EXPECT_FALSE(b.findOpen);
            EXPECT_EQ(b.url, typed);
        }
        // The same key as before, now with no bar open, so it closes the window.
        feed({press(kEsc)});
        EXPECT_EQ(onStack(), 0u);
    }
}

}  // namespace
}  // namespace zelko::nuvel::internal
