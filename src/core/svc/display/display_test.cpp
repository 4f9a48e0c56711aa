/*
 * Drives a freshly seeded `Display` with JSON requests and compares replies with exact texts. Most
 * tests hand a list of steps to `run`; the steps share one service, so later ones rely on the ids,
 * focus and active desktop left by earlier ones. `DisplayTestPeer` reads the cards and the copy
 * history, which no operation returns. The last test sends the same kinds of requests through
 * `DisplayClient` to check the typed side as well.
 */
#include "core/svc/display/display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/svc/display/client.h"
#include "core/svc/display/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {

// `Display` names this struct as a friend, which opens its private members to the tests. Both
// readers take the lock and return copies, so the result stays valid after the lock is released.
struct DisplayTestPeer {
    static std::deque<std::string> history(Display& d) {
        base::ReaderLock lock(d.mu_);
        return d.clipHist_;
    }
    // `at` throws on an index past the last card, so a wrong index fails the test instead of
    // reading stray memory.
    static CardState card(Display& d, size_t i) {
        base::ReaderLock lock(d.mu_);
        return d.cards_.at(i);
    }
};

namespace {

using testing::request;
using ::testing::StartsWith;

// The list as `NewDisplay` leaves it. Positions come from the ids, 1 * 30 + 100 = 130 and 1 * 20 +
// 100 = 120 for the first window; "Files" holds the focus because it was created last.
constexpr const char* kSeedWindows =
    R"([{"id":1,"title":"Terminal","app":"terminal","x":130,"y":120,"w":800,"h":600,)"
    R"("focused":false,"minimized":false,"desktop":0},)"
    R"({"id":2,"title":"Files","app":"files","x":160,"y":140,"w":800,"h":600,)"
    R"("focused":true,"minimized":false,"desktop":0}])";

using testing::Step;

// A step holds the operation, its JSON argument, the expected result and the expected error text.
// An operation without an argument gets an empty string. Here `testing` means
// `zelko::svc::testing`, which is why the gmock matcher above is named with a leading `::`.
void run(Service& s, const std::vector<Step>& steps) {
    testing::runSteps(s, steps);
}

// Pins the seeded values, on which the ids and positions expected in the other tests depend.
TEST(Display, SeededState) {
    auto d = NewDisplay();
    EXPECT_EQ(d->Name(), "display");
    run(*d, {
                {ops::display::kListWindows, "", kSeedWindows, ""},
                {ops::display::kListDesktops, "",
                 R"([{"id":0,"name":"Main","active":true},{"id":1,"name":"Work","active":false},)"
                 R"({"id":2,"name":"Media","active":false}])",
                 ""},
                {ops::display::kScreen, "",
                 R"({"width":1920,"height":1080,"dpi":96,"rate":60,"name":"HDMI-1"})", ""},
                {ops::display::kPaste, "", R"("")", ""},
            });
    // Card 1 is the one to look at for the output name, as card 0 shares "HDMI-1" with the screen.
    auto card1 = DisplayTestPeer::card(*d, 1);
    EXPECT_EQ(card1.Name, "card1");
    EXPECT_EQ(card1.Screen.Name, "HDMI-2");
    EXPECT_FALSE(card1.Blanked);
}

// One long session whose steps must keep their order. "Editor" becomes window 3 on desktop 0, and
// "Notes" becomes window 4 on desktop 1 because of the switch between them; its missing "app"
// decodes to an empty text. Adding "Games" makes four desktops, so id 4 is the first one out of
// range. Resizing window 99 to height 0 shows that the size is checked before the id. At the end,
// 399 and 412 are the numbers just outside the operation range, 400 to 411.
TEST(Display, WindowsAndDesktops) {
    auto d = NewDisplay();
    run(*d,
        {
            {ops::display::kOpenWindow, R"({"title":"Editor","app":"editor"})",
             R"({"id":3,"title":"Editor","app":"editor","x":190,"y":160,"w":800,"h":600,)"
             R"("focused":true,"minimized":false,"desktop":0})",
             ""},
            // A new window goes to the active desktop; switching moves nothing.
            {ops::display::kSwitchDesktop, "1", "", ""},
            {ops::display::kOpenWindow, R"({"title":"Notes"})",
             R"({"id":4,"title":"Notes","app":"","x":220,"y":180,"w":800,"h":600,)"
             R"("focused":true,"minimized":false,"desktop":1})",
             ""},
            {ops::display::kAddDesktop, R"("Games")", R"({"id":3,"name":"Games","active":false})",
             ""},
            {ops::display::kAddDesktop, R"("")", "", "desktop name cannot be empty"},
            {ops::display::kSwitchDesktop, "4", "", "invalid desktop id"},
            {ops::display::kSwitchDesktop, "-1", "", "invalid desktop id"},
            {ops::display::kListDesktops, "",
             R"([{"id":0,"name":"Main","active":false},{"id":1,"name":"Work","active":true},)"
             R"({"id":2,"name":"Media","active":false},{"id":3,"name":"Games","active":false}])",
             ""},
            {ops::display::kFocusWindow, "1", "", ""},
            {ops::display::kResizeWindow, R"({"id":1,"w":0,"h":10})", "",
             "width and height must be positive"},
            {ops::display::kResizeWindow, R"({"id":99,"w":10,"h":0})", "",
             "width and height must be positive"},
            {ops::display::kResizeWindow, R"({"id":99,"w":10,"h":10})", "", "window not found"},
            {ops::display::kResizeWindow, R"({"id":1,"w":640,"h":480})", "", ""},
            {ops::display::kCloseWindow, "2", "", ""},
            {ops::display::kCloseWindow, "2", "", "window 2 not found"},
            {ops::display::kFocusWindow, "2", "", "window 2 not found"},
            {ops::display::kListWindows, "",
             R"([{"id":1,"title":"Terminal","app":"terminal","x":130,"y":120,"w":640,"h":480,)"
             R"("focused":true,"minimized":false,"desktop":0},)"
             R"({"id":3,"title":"Editor","app":"editor","x":190,"y":160,"w":800,"h":600,)"
             R"("focused":false,"minimized":false,"desktop":0},)"
             R"({"id":4,"title":"Notes","app":"","x":220,"y":180,"w":800,"h":600,)"
             R"("focused":false,"minimized":false,"desktop":1}])",
             ""},
            // Closing the focused window leaves none focused.
            {ops::display::kCloseWindow, "1", "", ""},
            {ops::display::kCloseWindow, "3", "", ""},
            {ops::display::kCloseWindow, "4", "", ""},
            {ops::display::kListWindows, "", "[]", ""},
            // Ids are never reused.
            {ops::display::kOpenWindow, R"({"title":"Again","app":"x"})",
             R"({"id":5,"title":"Again","app":"x","x":250,"y":200,"w":800,"h":600,)"
             R"("focused":true,"minimized":false,"desktop":1})",
             ""},
            {399, "", "", "unknown display operation"},
            {412, "", "", "unknown display operation"},
        });
}

// Copies one text more than the history holds, so that exactly one entry has to fall out.
TEST(Display, ClipboardKeepsTheLastTwentyCopies) {
    auto d = NewDisplay();
    for (int i = 1; i <= 21; ++i) {
        // The quotes are added by hand because the argument must be a JSON string, for example
        // "copy 1" with its quotes.
        run(*d, {{ops::display::kCopy, "\"copy " + std::to_string(i) + "\"", "", ""}});
    }
    run(*d, {{ops::display::kPaste, "", R"("copy 21")", ""}});
    std::deque<std::string> want;
    // Starts at 2 because "copy 1" was dropped; 2 to 21 makes the twenty entries, oldest first.
    for (int i = 2; i <= 21; ++i) want.push_back("copy " + std::to_string(i));
    EXPECT_EQ(DisplayTestPeer::history(*d), want);
}

// With two cards, 2 and -1 are the nearest indexes outside the range on either side.
TEST(Display, WhiteScreenThenBlank) {
    auto d = NewDisplay();
    run(*d,
        {
            {ops::display::kWhiteThenBlank, R"({"card":1})",
             R"({"blanked":true,"card":"card1","message":"white screen drawn, display blanked"})",
             ""},
            {ops::display::kWhiteThenBlank, R"({"card":2})", "",
             "invalid card index: 2 (use 0 or 1)"},
            {ops::display::kWhiteThenBlank, R"({"card":-1})", "",
             "invalid card index: -1 (use 0 or 1)"},
        });
    // Read through the peer to show that the accepted call changed the stored card and that card 0
    // was left alone, not just that the reply says so.
    EXPECT_TRUE(DisplayTestPeer::card(*d, 1).Blanked);
    EXPECT_FALSE(DisplayTestPeer::card(*d, 1).LastWhite.IsZero());
    EXPECT_FALSE(DisplayTestPeer::card(*d, 0).Blanked);
}

// Sends arguments that fail to decode and then checks that the seeded windows, the clipboard and
// the history are as before.
TEST(Display, MalformedArgumentsChangeNothing) {
    auto d = NewDisplay();
    // The cases range from text that is not JSON, an empty argument and a cut-off object to valid
    // JSON of the wrong kind: a quoted number or a fraction for an integer id, an array or a
    // string for a record, a number for a name. The last one has a valid id but a quoted width, so
    // one bad member must sink the whole request.
    const std::vector<std::pair<uint32_t, std::string>> bad = {
        {ops::display::kOpenWindow, "not json"},
        {ops::display::kOpenWindow, ""},
        {ops::display::kCloseWindow, R"("2")"},
        {ops::display::kFocusWindow, "1.5"},
        {ops::display::kResizeWindow, "[]"},
        {ops::display::kAddDesktop, "7"},
        {ops::display::kSwitchDesktop, R"({"id":1})"},
        {ops::display::kCopy, "{"},
        {ops::display::kWhiteThenBlank, R"("1")"},
        {ops::display::kResizeWindow, R"({"id":1,"w":"9","h":9})"},
    };
    // An error reply carries operation 0 and no data; both are checked beside the text for each
    // case.
    for (const auto& [op, arg] : bad) {
        Msg r = d->Handle(request(1, op, arg));
        EXPECT_THAT(r.Err, StartsWith("malformed argument: ")) << op << " " << arg;
        EXPECT_EQ(r.Ordinal, 0u);
        EXPECT_TRUE(r.Data.empty());
    }
    // The loop compares only the start of the message; this pins one whole text, including the
    // decoder's own part.
    EXPECT_EQ(d->Handle(request(1, ops::display::kCloseWindow, R"("2")")).Err,
              "malformed argument: json: cannot unmarshal string into value of type int64");
    // The final state is compared with the seed: had the bad close or resize taken effect, this
    // list would differ.
    run(*d, {{ops::display::kListWindows, "", kSeedWindows, ""},
             {ops::display::kPaste, "", R"("")", ""}});
    EXPECT_TRUE(DisplayTestPeer::history(*d).empty());
}

// Runs the typed client against a real `Display`. Results are compared as text: the JSON of a
// returned value, "ok" for a call without one, and "refused: " followed by the service's own error
// text.
TEST(Display, Client) {
    auto d = NewDisplay();
    using testing::Outcome;
    // The cases share one display and build on each other: window 3 is opened, resized and closed,
    // so the second close is refused; desktop 3 exists only once "Games" is added, and the paste
    // returns what the copy before it stored.
    testing::RunClientCases<DisplayClient>(
        *d,
        {
            {[](DisplayClient& c) { return Outcome(c.ListWindows()); }, kSeedWindows},
            {[](DisplayClient& c) { return Outcome(c.OpenWindow("Editor", "editor")); },
             R"({"id":3,"title":"Editor","app":"editor","x":190,"y":160,"w":800,"h":600,)"
             R"("focused":true,"minimized":false,"desktop":0})"},
            {[](DisplayClient& c) { return Outcome(c.ResizeWindow(3, 0, 5)); },
             "refused: width and height must be positive"},
            {[](DisplayClient& c) { return Outcome(c.ResizeWindow(3, 640, 480)); }, "ok"},
            {[](DisplayClient& c) { return Outcome(c.FocusWindow(1)); }, "ok"},
            {[](DisplayClient& c) { return Outcome(c.CloseWindow(3)); }, "ok"},
            {[](DisplayClient& c) { return Outcome(c.CloseWindow(3)); },
             "refused: window 3 not found"},
            {[](DisplayClient& c) { return Outcome(c.AddDesktop("Games")); },
             R"({"id":3,"name":"Games","active":false})"},
            {[](DisplayClient& c) { return Outcome(c.AddDesktop("")); },
             "refused: desktop name cannot be empty"},
            {[](DisplayClient& c) { return Outcome(c.SwitchDesktop(3)); }, "ok"},
            {[](DisplayClient& c) { return Outcome(c.SwitchDesktop(9)); },
             "refused: invalid desktop id"},
            {[](DisplayClient& c) { return Outcome(c.ListDesktops()); },
             R"([{"id":0,"name":"Main","active":false},{"id":1,"name":"Work","active":false},)"
             R"({"id":2,"name":"Media","active":false},{"id":3,"name":"Games","active":true}])"},
            {[](DisplayClient& c) { return Outcome(c.Screen()); },
             R"({"width":1920,"height":1080,"dpi":96,"rate":60,"name":"HDMI-1"})"},
            {[](DisplayClient& c) { return Outcome(c.Copy("hi")); }, "ok"},
            {[](DisplayClient& c) { return Outcome(c.Paste()); }, R"("hi")"},
            {[](DisplayClient& c) { return Outcome(c.WhiteThenBlank(1)); },
             R"({"blanked":true,"card":"card1","message":"white screen drawn, display blanked"})"},
            {[](DisplayClient& c) { return Outcome(c.WhiteThenBlank(2)); },
             "refused: invalid card index: 2 (use 0 or 1)"},
        });
    // Confirms on the service side that the client's call reached card 1.
    EXPECT_TRUE(DisplayTestPeer::card(*d, 1).Blanked);
}

}  // namespace
}  // namespace zelko::svc
