/*
 * Drives the Settings window through its keys, clicks and draws, and checks both its fields and
 * the text and pixels it leaves on an offscreen canvas. The Settings fixture supplies a
 * settingsEnv whose functions read the fixture's own members, so a test changes the world by
 * assigning to them. Proxy changes go to a real ProxySvc in this process. Since they run on tasks,
 * a test calls settle() or show() before it looks at an answer, and time moves only when the test
 * adds to now.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/settings/internal/screen_testing.h"
#include "apps/settings/internal/settings_app.h"
#include "apps/settings/settings.h"
#include "base/fmt.h"
#include "base/sync.h"
#include "core/svc/proto.h"
#include "core/svc/proxyd/client.h"
#include "core/svc/proxyd/proxysvc.h"
#include "core/svc/svchost/ops.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/deskenv/deskenv_testing.h"
#include "desktop/ui/ui.h"
#include "desktop/ui/ui_testing.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::settings::internal {
namespace {

using namespace std::chrono_literals;
using testing::Screen;

constexpr uint16_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kLeftShift = 42,
                   kCapsLock = 58, kUp = 103, kLeft = 105, kRight = 106, kDown = 108, kA = 30,
                   kD = 32;
constexpr int kW = 678, kH = 433;  // the content of a 680 × 460 window

// A first press has value 1; the value 2 of a held key is written out in the test that needs it.
input::Event press(uint16_t code) {
    return input::Event{input::kEvKey, code, 1};
}
input::Event release(uint16_t code) {
    return input::Event{input::kEvKey, code, 0};
}

// Presses the keys that type `text` on the US layout (lower-case letters, digits, ". : -").
void type(settingsApp& app, std::string_view text) {
    static const std::map<char, uint16_t> kPlain = {
        {'q', 16}, {'w', 17}, {'e', 18}, {'r', 19}, {'t', 20}, {'y', 21}, {'u', 22}, {'i', 23},
        {'o', 24}, {'p', 25}, {'a', 30}, {'s', 31}, {'d', 32}, {'f', 33}, {'g', 34}, {'h', 35},
        {'j', 36}, {'k', 37}, {'l', 38}, {'z', 44}, {'x', 45}, {'c', 46}, {'v', 47}, {'b', 48},
        {'n', 49}, {'m', 50}, {'1', 2},  {'2', 3},  {'3', 4},  {'4', 5},  {'5', 6},  {'6', 7},
        {'7', 8},  {'8', 9},  {'9', 10}, {'0', 11}, {'-', 12}, {'.', 52}, {' ', 57}};
    for (char ch : text) {
        if (ch == ':') {
            // A colon is Shift with the semicolon key. Shift has to be released after it, or the
            // characters that follow would be typed shifted.
            app.key(press(kLeftShift));
            app.key(press(39));
            app.key(release(kLeftShift));
            continue;
        }
        auto it = kPlain.find(ch);
        // A character missing from the table fails the test, but the assertion leaves only this
        // helper and the caller runs on.
        ASSERT_NE(it, kPlain.end()) << ch;
        app.key(press(it->second));
        app.key(release(it->second));
    }
}

// A free TCP port of the loopback address (free when asked).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port in the address is still 0, so bind picks a free one and getsockname reads back
    // which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// A caller that holds every call until it is released, then passes it on.
class heldCaller final : public svc::Caller {
  public:
    explicit heldCaller(svc::Service& s) : direct_(s) {}
    // Runs on the window's task, so the wait holds that task and not the test's thread. The 20
    // seconds bound it in case nothing releases it.
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        (void)released.WaitFor(20s);
        return direct_.Call(service, std::move(request));
    }
    // Cancelling this is the release: the calls waiting on it then go through to the service.
    base::CancelToken released;

  private:
    svc::DirectCaller direct_;
};

// A Settings window over the real proxy service of this process, a display settings file in
// memory, an offscreen screen and a clock the test moves.
class Settings : public ::testing::Test {
  protected:
    Settings() { screen->SetScale(1); }

    // The functions capture the fixture and read its members at each call, so an app made from
    // this env sees later assignments. loggedIn and logIn stay unset, so startChange() sends
    // changes straight to the service and opens no prompt.
    settingsEnv env() {
        settingsEnv e;
        e.caller = [this] { return caller; };
        e.screen = [this]() -> const framebuffer::FB* { return screen.get(); };
        e.loadScale = [this] { return savedScale; };
        e.saveScale = [this](int s) -> base::Result<void> {
            // Records the attempt before it can fail, so saves also holds the scales that were
            // refused; savedScale moves only on success.
            saves.push_back(s);
            if (saveError) return base::Error::New(*saveError);
            savedScale = s;
            return {};
        };
        // Called on the task that makes the change, so a test sets who before the key that starts
        // it.
        e.actingFor = [this] { return who; };
        e.setWMAccent = [this](Color c) { wmAccent = c; };
        e.hostName = [this] { return host; };
        e.primaryIPv4 = [this] { return ip; };
        e.uptime = [] { return std::string("1h 2m 3s"); };
        e.mem = [] { return std::string("512 / 2048 MB used"); };
        e.now = [this] { return now; };
        return e;
    }

    // Draws, lets the proxy tasks finish, moves the clock past the listing period and draws
    // again: what the window shows once its answers are in.
    void show(settingsApp& app) {
        {
            wm::Canvas c = out.canvas();
            app.draw(c);
        }
        app.settle();
        // Three seconds is past the two-second listing period, so the next draw starts a fresh
        // listing.
        now += 3s;
        wm::Canvas c = out.canvas();
        app.draw(c);
        app.settle();
        // The clock has not moved since the last listing, so this draw starts no other and just
        // shows the answer.
        wm::Canvas again = out.canvas();
        app.draw(again);
    }

    // Declared before caller, whose initialiser refers to it.
    svc::ProxySvc proxyd;
    std::shared_ptr<svc::Caller> caller = std::make_shared<svc::DirectCaller>(proxyd);
    std::unique_ptr<framebuffer::FB> screen = framebuffer::FB::NewOffscreen(1024, 768);
    int savedScale = 1;
    std::optional<std::string> saveError;
    std::vector<int> saves;
    svc::CallerID who;  // the system, as a desktop nobody logged in to
    Color wmAccent = 0;
    std::string host, ip;
    // Far from the clock's zero, so a window that has never listed counts as overdue and its first
    // draw of the Proxy tab starts a listing.
    Clock::time_point now = Clock::time_point{} + 1000h;
    Screen out{kW, kH};
};

// Looks at both sides of each seam: 15 and 16 between the system colours and the cube, 231 and 232
// between the cube and the greys.
TEST(Palette, XtermEntries) {
    const struct {
        int index;
        Color want;
    } cases[] = {{0, 0xff000000},   {1, 0xff800000},   {7, 0xffc0c0c0},  {8, 0xff808080},
                 {9, 0xffff0000},   {15, 0xffffffff},  {16, 0xff000000}, {75, 0xff5fafff},
                 {231, 0xffffffff}, {232, 0xff080808}, {255, 0xffeeeeee}};
    for (const auto& c : cases) EXPECT_EQ(Palette()[c.index], c.want) << c.index;
}

// Each unit is tried at its first value and one below. 1048575 / 1024 is 1023.999, which rounds to
// "1024.0K" since the unit is chosen before the rounding.
TEST(FmtBytesShort, Boundaries) {
    const struct {
        int64_t n;
        std::string want;
    } cases[] = {{0, "0B"},
                 {1023, "1023B"},
                 {1024, "1.0K"},
                 {1536, "1.5K"},
                 {1048575, "1024.0K"},
                 {1048576, "1.0M"},
                 {1073741823, "1024.0M"},
                 {1073741824, "1.0G"},
                 {int64_t{5} << 40, "5120.0G"}};
    for (const auto& c : cases) EXPECT_EQ(fmtBytesShort(c.n), c.want) << c.n;
}

// Answers the service host's question about a desktop session's rights: "own" is the
// owner's session, "guest" another login's, any other token no session at all.
class rightsHost final : public svc::Caller {
  public:
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        svc::Msg reply;
        reply.Ordinal = request.Ordinal;
        // Any other service or ordinal gets an error, so a question sent to the wrong place fails
        // the owner's case.
        if (service != "svchost" || request.Ordinal != svc::ops::svchost::kDeskRights) {
            // The request carries the token as JSON text, so the comparison includes its quotes.
            reply.Err = "unexpected call";
        } else if (request.Data.str() == R"("own")" || request.Data.str() == R"("guest")") {
            reply.Data = base::json::RawJSON(request.Data.str() == R"("own")" ? "true" : "false");
        } else {
            reply.Err = std::string(svc::ops::svchost::kNotLoggedIn);
        }
        return {reply, std::nullopt};
    }
};

// Having no rights is the answer in doubt: a session the host does not know and a host that cannot
// be asked both give an account without them. The last case uses the owner's token to show that
// the token alone grants nothing.
TEST(SessionCaller, WhoTheWindowsActFor) {
    auto host = std::make_shared<rightsHost>();
    const struct {
        std::string name;
        bool withHost;
        std::string token;
        svc::CallerID want;
    } cases[] = {
        {"a desktop nobody logged in to", true, "", svc::NoLogin()},
        {"the owner's login", true, "own", svc::CallerID{"desktop-login", true}},
        {"another login", true, "guest", svc::CallerID{"desktop-login", false}},
        {"a session the host does not know", true, "gone", svc::CallerID{"desktop-login", false}},
        {"no service host to ask", false, "own", svc::CallerID{"desktop-login", false}},
    };
    for (const auto& c : cases) {
        deskenv::SetSvc(c.withHost ? host : nullptr);
        deskenv::SetShellSession(c.token);
        EXPECT_EQ(sessionCaller(), c.want) << c.name;
        // Checks that DesktopEnv() hands the window this same rule.
        EXPECT_EQ(DesktopEnv().actingFor(), c.want) << c.name;
    }
    // The caller and the session are shared by the whole process, so they are put back for the
    // tests that follow.
    deskenv::SetSvc(nullptr);
    deskenv::SetShellSession("");
}

TEST_F(Settings, OpensAsItsCatalogueRowSays) {
    std::unique_ptr<wm::Window> w = settings::New();
    EXPECT_EQ(w->Title, "Settings");
    EXPECT_EQ(std::vector<int>({w->X, w->Y, w->W, w->H}), std::vector<int>({100, 50, 680, 460}));
    EXPECT_FALSE(w->Buffered);
    // Checks that the callbacks are set without calling them, because New() wires the window to
    // the desktop itself and not to this fixture.
    EXPECT_TRUE(w->Draw && w->OnKey && w->OnClick && w->NeedsRedraw);
}

TEST_F(Settings, SystemTabFactsAndFallbacks) {
    settingsApp app(env());
    wm::Canvas c = out.canvas();
    app.draw(c);
    // host and ip are still empty here, which is what brings out the fallback name and the note
    // about the lease.
    EXPECT_TRUE(out.Shows(150, 80, "zelko", kText));
    EXPECT_TRUE(out.Shows(150, 98, "\u2014 (no DHCP lease)", kText));
    EXPECT_TRUE(out.Shows(150, 134, "1h 2m 3s", kText));
    EXPECT_TRUE(out.Shows(150, 152, "512 / 2048 MB used", kText));
    // Entry 75 is selected while the accent is still the default colour.
    EXPECT_TRUE(out.Shows(264, 260, "accent 75", kDim));
    EXPECT_TRUE(out.Shows(264, 274, "#5FAFFF", kText));
    // The System tab's box covers x 12 to 97 and y 36 to 63, and its label starts at y 47, so this
    // pixel shows the bare fill.
    EXPECT_EQ(out.At(20, 40), kDefaultAccent);  // the System tab's box

    // The same app is drawn again without settling: these facts are read at each draw and not
    // kept.
    host = "box";
    ip = "10.0.2.15";
    app.draw(c);
    EXPECT_TRUE(out.Shows(150, 80, "box", kText));
    EXPECT_TRUE(out.Shows(150, 98, "10.0.2.15", kText));
}

// The cases keep to the grid's edges. A click at y = 414 gives row 16 and entry 256, out of range;
// one at x = 242 gives column 16, refused although entry 16 exists.
TEST_F(Settings, AccentByKeysAndClicks) {
    const struct {
        std::string name;
        int start;
        std::function<void(settingsApp&)> act;
        int want;
    } cases[] = {
        {"click the last swatch", 75, [](settingsApp& a) { a.click(18 + 14 * 15, 190 + 14 * 15); },
         255},
        {"click below the grid", 75, [](settingsApp& a) { a.click(30, 190 + 14 * 16); }, 75},
        {"click right of the grid", 75, [](settingsApp& a) { a.click(18 + 14 * 16, 200); }, 75},
        {"click a swatch", 75, [](settingsApp& a) { a.click(18 + 14 * 3 + 5, 190 + 14 * 2 + 5); },
         35},
        {"right at column 15", 31, [](settingsApp& a) { a.key(press(kRight)); }, 31},
        {"down from 240", 240, [](settingsApp& a) { a.key(press(kDown)); }, 240},
        {"up from 20", 20, [](settingsApp& a) { a.key(press(kUp)); }, 4},
        {"left at column 0", 32, [](settingsApp& a) { a.key(press(kLeft)); }, 32},
        {"left", 33, [](settingsApp& a) { a.key(press(kLeft)); }, 32},
        {"down", 20, [](settingsApp& a) { a.key(press(kDown)); }, 36},
    };
    for (const auto& c : cases) {
        settingsApp app(env());
        // Sets the index alone and leaves the accent's colour as it was, which is enough for cases
        // that look at the index.
        app.accentSel = c.start;
        c.act(app);
        EXPECT_EQ(app.accentSel, c.want) << c.name;
    }

    settingsApp app(env());
    app.click(18 + 14 * 15, 190 + 14 * 15);
    // Entry 255 is the last grey, 8 + 10·23 = 238, or ee in each colour byte.
    EXPECT_EQ(app.accent, 0xffeeeeee);
    EXPECT_EQ(wmAccent, 0xffeeeeee);  // the window manager's accent changes with it
    wm::Canvas c = out.canvas();
    app.draw(c);
    EXPECT_TRUE(out.Shows(264, 274, "#EEEEEE", kText));
    EXPECT_EQ(out.At(20, 40), 0xffeeeeee);  // the tab box is drawn in the new accent
}

TEST_F(Settings, TabsByKeyAndClick) {
    settingsApp app(env());
    // The steps run on one app, so each expected tab follows from the step before. A key's release
    // changes nothing, x = 5 rounds to the first tab, x = 282 is past the last, and y = 66 is just
    // below the bar.
    const struct {
        std::function<void()> act;
        int want;
    } steps[] = {
        {[&] { app.key(press(kTab)); }, 1},           {[&] { app.key(release(kTab)); }, 1},
        {[&] { app.key(press(kTab)); }, 2},           {[&] { app.key(press(kTab)); }, 0},
        {[&] { app.click(12 + 90 * 2 + 3, 40); }, 2}, {[&] { app.click(5, 65); }, 0},
        {[&] { app.click(12 + 90 + 1, 36); }, 1},     {[&] { app.click(12 + 90 * 3, 50); }, 1},
        {[&] { app.click(12 + 90 * 2, 66); }, 1},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].act();
        EXPECT_EQ(app.tab, steps[i].want) << "step " << i;
    }
}

TEST_F(Settings, DisplayScaleChoices) {
    // Saved 2 with the screen running at 1 is the state after a save and before a restart, so the
    // note has to name the saved scale.
    savedScale = 2;
    settingsApp app(env());
    app.tab = 1;
    wm::Canvas c = out.canvas();
    app.draw(c);
    EXPECT_TRUE(out.Shows(150, 80, "1024 x 768", kText));
    EXPECT_TRUE(out.Shows(150, 98, "1024 x 768  (what windows see)", kText));
    EXPECT_TRUE(out.Shows(150, 116, "1x", kText));
    // Two pixels inside the button and well above its label, so the colour read is the button's
    // fill.
    EXPECT_EQ(out.At(18 + 84 + 2, 172), kDefaultAccent);  // the saved scale's button
    EXPECT_EQ(out.At(18 + 2, 172), kLine);
    EXPECT_TRUE(out.Shows(28, 181, "1x native", kText));
    EXPECT_TRUE(out.Shows(28 + 84, 181, "2x", kBg));
    EXPECT_TRUE(out.Shows(18, 212, "Saved 2x \u2014 restart the desktop to apply (Esc, then 9).",
                          kDefaultAccent));

    app.key(press(kRight));
    EXPECT_EQ(saves, std::vector<int>{3});
    // The saved scale is now 3, the last choice, so the key must not write the file again.
    app.key(press(kRight));  // nothing after the last
    savedScale = 1;
    app.key(press(kLeft));  // nothing before the first
    EXPECT_EQ(saves, std::vector<int>{3});
    // x = 261 and y = 199 are the last column and row of the third button; the two clicks after it
    // fall just outside.
    app.click(18 + 84 * 2 + 75, 199);
    app.click(18 + 84 * 2 + 76, 185);  // between the buttons
    app.click(18 + 84, 200);           // below them
    EXPECT_EQ(saves, std::vector<int>({3, 3}));

    // The same scale as the screen's: the plain note.
    savedScale = 1;
    app.draw(c);
    EXPECT_TRUE(
        out.Shows(18, 212, "Saved. A new scale applies when the desktop next starts.", kDim));

    // A file that cannot be written: the reason under the buttons, the shown scale unchanged.
    saveError = "open /zelko-data/.zelko/display.json: read-only file system";
    // Asks for 2x while 1x is saved. The save fails, so the 1x button must still be the lit one
    // below.
    app.click(18 + 84 + 10, 180);
    EXPECT_EQ(app.displayMsg,
              "could not save: open /zelko-data/.zelko/display.json: read-only file system");
    app.draw(c);
    EXPECT_TRUE(out.Shows(18, 230, app.displayMsg, kText));
    EXPECT_EQ(out.At(18 + 2, 172), kDefaultAccent);
    saveError.reset();
    // The next save that works clears the old reason.
    app.key(press(kRight));
    EXPECT_EQ(app.displayMsg, "");

    // Without a framebuffer: sizes 0 and scale 1.
    screen.reset();
    app.draw(c);
    EXPECT_TRUE(out.Shows(150, 80, "0 x 0", kText));
    EXPECT_TRUE(out.Shows(150, 116, "1x", kText));
}

TEST_F(Settings, ProxyRulesAddListAndRemove) {
    settingsApp app(env());
    app.tab = 2;
    show(app);
    EXPECT_TRUE(out.Shows(18, 108, "no proxy rules  \u2014  press [a] to add", kDim));
    EXPECT_TRUE(out.Shows(18, kH - 15, "[a] add  [d] delete  \u2191\u2193 select", kDim));

    // "a" opens the form on an empty list; Tab cycles the fields, never the tabs.
    app.key(press(kA));
    ASSERT_TRUE(app.addForm);
    EXPECT_EQ(app.formFields, (std::array<std::string, 4>{"", "", "", "tcp"}));
    // Five presses from field 0 pass through the wrap from 3 to 0 and end on field 1; the three
    // after the loop lead back to ID.
    for (int want : {1, 2, 3, 0, 1}) {
        app.key(press(kTab));
        EXPECT_EQ(app.formFocus, want);
        EXPECT_EQ(app.tab, 2);
    }
    app.key(press(kTab));
    app.key(press(kTab));
    app.key(press(kTab));  // back on ID

    // Missing fields.
    type(app, "  ");
    app.key(press(kEnter));
    EXPECT_EQ(app.formMsg, "id, listen, and backend required");

    const int p1 = freePort(), p2 = freePort(), p3 = freePort();
    const struct {
        std::string id;
        int port;
    } rules[] = {{"abcdefghijkl", p1}, {"b2", p2}, {"c3", p3}};
    for (const auto& r : rules) {
        // The form is still open for the first rule, where the A key would type a letter into the
        // field instead of opening it.
        if (!app.addForm) app.key(press(kA));
        // Drops the spaces typed above. The focus is already on ID, either from the last Tab or
        // because the form was just opened.
        app.formFields = {"", "", "", "tcp"};
        type(app, r.id);
        app.key(press(kTab));
        type(app, base::Sprintf("127.0.0.1:%d", r.port));
        app.key(press(kTab));
        type(app, "127.0.0.1:9");
        app.key(press(kTab));
        app.key(press(kBackspace));
        app.key(press(kBackspace));
        app.key(press(kBackspace));  // an empty protocol is tcp
        app.key(press(kEnter));
        // The mark is set as the change starts and replaced only when collect() runs, so it is
        // seen here however fast the task was.
        EXPECT_EQ(app.formMsg, std::string(kPending));
        app.settle();
        EXPECT_FALSE(app.addForm) << app.formMsg;
        EXPECT_EQ(app.proxyMsg, "added " + r.id);
    }
    show(app);
    ASSERT_EQ(app.proxyRules.size(), 3u);
    // The service lists by id; a 12-character id keeps 9 and the mark.
    EXPECT_TRUE(out.Shows(18, 100, "abcdefghi\u2026", kText));
    // The address takes 10 characters before the port. A four-digit port makes 14 and fits, a
    // five-digit one makes 15 and is cut to 13 and the mark, and the system may hand out either.
    EXPECT_TRUE(
        out.Shows(110, 100, base::Sprintf("127.0.0.1:%d", p1).substr(0, 13) + "\u2026", kText) ||
        out.Shows(110, 100, base::Sprintf("127.0.0.1:%d", p1), kText));
    EXPECT_TRUE(out.Shows(406, 100, "tcp", kDim));
    EXPECT_TRUE(out.Shows(454, 100, "0", kDim));
    EXPECT_TRUE(out.Shows(510, 100, "0B", kText));
    std::string msg = "added c3";
    EXPECT_TRUE(out.Shows(kW - 8 * static_cast<int>(msg.size()) - 18, kH - 15, msg, kMsg));
    // Row 0's highlight starts at x = 6 and y = 98, left of the marker, so this pixel shows the
    // bare highlight.
    EXPECT_EQ(out.At(7, 99), kSelRow);

    // The same id again: the service's refusal, in the form.
    app.key(press(kA));
    type(app, "b2");
    app.key(press(kTab));
    type(app, base::Sprintf("127.0.0.1:%d", freePort()));
    app.key(press(kTab));
    type(app, "127.0.0.1:9");
    app.key(press(kEnter));
    app.settle();
    // A refusal leaves the form open with what was typed, so the entry can be corrected.
    EXPECT_TRUE(app.addForm);
    EXPECT_EQ(app.formMsg, "rule \"b2\" already exists");
    wm::Canvas c = out.canvas();
    app.draw(c);
    EXPECT_TRUE(out.Shows(52, 180, app.formMsg, kMsg));
    EXPECT_TRUE(out.Shows(52, 82, "Add Proxy Rule", kText));
    // The form takes Esc; with it closed, Esc would close the window.
    EXPECT_TRUE(app.wantsEscape());
    app.key(press(kEsc));
    EXPECT_FALSE(app.addForm);
    EXPECT_EQ(app.formMsg, "");
    EXPECT_FALSE(app.wantsEscape());

    // Deleting the last rule with the selection on it leaves it on the new last one.
    app.key(press(kDown));
    app.key(press(kDown));
    // Three presses on three rules: the last must stop at index 2.
    app.key(press(kDown));
    EXPECT_EQ(app.proxySel, 2);
    app.key(press(kD));
    app.settle();
    EXPECT_EQ(app.proxyMsg, "removed c3");
    EXPECT_EQ(app.proxySel, 1);
    show(app);
    ASSERT_EQ(app.proxyRules.size(), 2u);
    EXPECT_EQ(app.proxyRules[1].Rule.ID, "b2");
    // The rows are 18 pixels apart, so this is the same spot one row down.
    EXPECT_EQ(out.At(7, 99 + 18), kSelRow);

    // A rule the service no longer has: its refusal in the footer.
    ASSERT_TRUE(proxyd
                    .Handle([] {
                        // Sent to the service directly, past the window, whose list therefore
                        // still names b2.
                        svc::Msg m;
                        m.Ordinal = 911;
                        m.Data = base::json::RawJSON(std::string("\"b2\""));
                        return m;
                    }())
                    .Err.empty());
    app.key(press(kD));
    app.settle();
    EXPECT_EQ(app.proxyMsg, "rule \"b2\" not found");
    // The selection moves up even though the removal was refused.
    EXPECT_EQ(app.proxySel, 0);
}

TEST_F(Settings, ProxyChangesNeedRootOrTheOwner) {
    const struct {
        std::string name;
        svc::CallerID who;
        std::string want;
    } cases[] = {
        {"a login that is neither", {"guest", false}, std::string(svc::kNotRootOrOwner)},
        {"the owner", {"alice", true}, "added w"},
        {"the system", {}, "added w"},
    };
    for (const auto& c : cases) {
        // A new service for each case, or the second "w" would be refused as a duplicate and not
        // judged by its account.
        svc::ProxySvc fresh;
        caller = std::make_shared<svc::DirectCaller>(fresh);
        who = c.who;
        settingsApp app(env());
        app.tab = 2;
        app.key(press(kA));
        app.formFields = {"w", base::Sprintf("127.0.0.1:%d", freePort()), "127.0.0.1:9", "tcp"};
        app.key(press(kEnter));
        app.settle();
        // A refused addition is told in the form, which stays open, while one that works closes
        // the form and writes the footer. So the place to look depends on addForm.
        EXPECT_EQ(app.addForm ? app.formMsg : app.proxyMsg, c.want) << c.name;
    }

    // Removing too: the rule stays.
    svc::ProxySvc fresh;
    caller = std::make_shared<svc::DirectCaller>(fresh);
    // The rule is added as the system, so that the removal below is the one step the account can
    // spoil.
    who = {};
    settingsApp app(env());
    app.tab = 2;
    app.key(press(kA));
    app.formFields = {"keep", base::Sprintf("127.0.0.1:%d", freePort()), "127.0.0.1:9", "tcp"};
    app.key(press(kEnter));
    app.settle();
    show(app);
    ASSERT_EQ(app.proxyRules.size(), 1u);
    who = {"guest", false};
    app.key(press(kD));
    app.settle();
    EXPECT_EQ(app.proxyMsg, svc::kNotRootOrOwner);
    // Lists anew, so the count that follows is the service's and not what the window remembered.
    show(app);
    EXPECT_EQ(app.proxyRules.size(), 1u);
}

// With nobody logged in on the screen, adding a proxy rule asks for a login in the window;
// the login is the screen's, made the desktop's way, and the service's rights check then
// decides for it.
TEST_F(Settings, WithNobodyLoggedInAProxyChangeAsksForALogin) {
    const struct {
        const char* name;
        std::string typed;
        bool escape;
        std::string proxyMsg, formMsg;  // afterwards
        size_t rules;                   // what the service holds afterwards
        std::string account;            // logged in on the screen afterwards
        std::string promptMessage;      // the prompt still open, saying this; empty: closed
    } cases[] = {
        {"the owner", "ann\npw-ann\n", false, "added w", "", 1, "ann", ""},
        {"a wrong password", "ann\nnope\n", false, "", "", 0, "", "login incorrect"},
        {"given up", "ann\npw-a", true, "", "", 0, "", ""},
        {"another account", "bob\npw-bob\n", false, "", std::string(svc::kNotRootOrOwner), 0, "bob",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const deskenv::testing::NobodyLoggedIn screen;
        svc::ProxySvc fresh;
        caller = std::make_shared<svc::DirectCaller>(fresh);
        // Unlike the plain env(), this one gets the desktop's own login functions, so
        // startChange() finds nobody logged in and asks.
        settingsEnv e = env();
        e.actingFor = sessionCaller;
        e.loggedIn = deskenv::ScreenLoggedIn;
        e.logIn = deskenv::LogInScreen;
        settingsApp app(std::move(e));
        app.tab = 2;
        app.key(press(kA));
        app.formFields = {"w", base::Sprintf("127.0.0.1:%d", freePort()), "127.0.0.1:9", "tcp"};
        app.key(press(kEnter));
        // The prompt opens within the key call itself, so no settling is needed before this check.
        ASSERT_TRUE(app.login.IsOpen());
        {
            wm::Canvas canvas = out.canvas();
            app.draw(canvas);
        }
        EXPECT_TRUE(out.Shows(171, 172, "Log in to add the proxy rule w", ui::TextColor));
        // The keys go through the app, which passes them to the open prompt. When the prompt
        // yields a login, the parked rule is sent again together with it.
        for (const input::Event& ev : ui::testing::Typing(c.typed)) app.key(ev);
        // Comes while the password is still being typed, so no login has been tried and nothing
        // reaches the service.
        if (c.escape) app.key(press(kEsc));
        app.settle();
        EXPECT_EQ(app.login.IsOpen(), !c.promptMessage.empty());
        EXPECT_EQ(app.login.message(), c.promptMessage);
        EXPECT_EQ(app.proxyMsg, c.proxyMsg);
        // After a wrong password the form's text is empty: the pending mark is taken away and the
        // reason stands in the prompt instead.
        EXPECT_EQ(app.formMsg, c.formMsg);
        // The last case tells login and right apart: bob's login stays made though the service
        // refuses his rule.
        EXPECT_EQ(deskenv::ScreenAccount(), c.account);
        // Asks the service itself, since the window's list may not have been refreshed.
        auto listed = svc::ProxyCall(*caller).List();
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(listed->size(), c.rules);
    }
}

TEST_F(Settings, WithoutAServiceCaller) {
    caller = nullptr;
    settingsApp app(env());
    app.tab = 2;
    show(app);
    EXPECT_TRUE(out.Shows(18, 108, "service unavailable (deskenv.Svc not wired)", kDim));
    app.key(press(kA));
    // ID, listen and backend are filled in, so the form gets past its check for missing fields and
    // stops at the missing caller.
    app.formFields = {"x", ":1", "h:2", ""};
    app.key(press(kEnter));
    EXPECT_EQ(app.formMsg, "service unavailable");
    app.key(press(kEsc));
    app.key(press(kD));  // nothing to remove, nothing said
    EXPECT_EQ(app.proxyMsg, "");
}

TEST_F(Settings, ASlowServiceSlowsOnlyTheProxyPanel) {
    auto held = std::make_shared<heldCaller>(proxyd);
    caller = held;
    settingsApp app(env());
    app.tab = 2;
    const auto t0 = std::chrono::steady_clock::now();
    wm::Canvas c = out.canvas();
    // Starts the listing, whose call then waits in heldCaller while the keys and draws below go
    // on.
    app.draw(c);  // the listing waits on its task
    app.key(press(kA));
    app.formFields = {"slow", base::Sprintf("127.0.0.1:%d", freePort()), "127.0.0.1:9", "tcp"};
    app.key(press(kEnter));
    app.draw(c);
    EXPECT_EQ(app.formMsg, std::string(kPending));
    EXPECT_TRUE(out.Shows(52, 180, std::string(kPending), kMsg));
    app.key(press(kEnter));  // one change at a time
    // Closes the form while the addition is still held, so its answer has to appear in the footer
    // and not in the form.
    app.key(press(kEsc));
    // With the form closed Tab changes tabs again, from 2 round to 0.
    app.key(press(kTab));
    EXPECT_EQ(app.tab, 0);
    app.draw(c);
    // The held calls would wait up to 20 seconds, so a draw or key that waited for the service
    // would break this bound by far.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

    // Lets both waiting calls through, the listing and the addition.
    held->released.Cancel();
    app.settle();
    EXPECT_EQ(app.proxyMsg, "added slow");
    EXPECT_TRUE(app.needsRedraw() || app.tab != 2);
}

TEST_F(Settings, NeedsRedrawWhenAnAnswerLandsOrCountersAreDue) {
    settingsApp app(env());
    EXPECT_FALSE(app.needsRedraw());  // System tab, nothing pending
    app.key(press(kTab));
    app.key(press(kTab));
    EXPECT_TRUE(app.needsRedraw());  // the Proxy tab has never been listed
    wm::Canvas c = out.canvas();
    app.draw(c);
    // settle() also collects, which lowers the news flag. What is left to ask for a redraw is the
    // listing period.
    app.settle();
    EXPECT_FALSE(app.needsRedraw());
    // Exactly the period: a listing is due when it is reached, not just once it has passed.
    now += 2s;
    EXPECT_TRUE(app.needsRedraw());
}

TEST_F(Settings, CapsLockAndShiftTypeIntoTheForm) {
    settingsApp app(env());
    app.tab = 2;
    app.key(press(kA));
    app.key(press(kCapsLock));
    app.key(input::Event{input::kEvKey, kCapsLock, 2});  // held: still on
    app.key(release(kCapsLock));
    // The helper presses the plain keys, so the capitals come from Caps Lock; the digit is not
    // changed by it.
    type(app, "ab1");
    app.key(press(kLeftShift));
    app.key(press(kA));  // shift under caps lock: lower-case
    app.key(release(kLeftShift));
    EXPECT_EQ(app.formFields[0], "AB1a");
    app.key(press(kBackspace));
    EXPECT_EQ(app.formFields[0], "AB1");
}

// The rule added in the window carries bytes through the real proxy service to an echo peer
// until the window removes it again.
TEST_F(Settings, ARuleFromTheWindowForwardsToAnEchoPeer) {
    // The peer takes whatever port it is given and prints it, flushed so that the line gets
    // through the pipe at once. It serves one connection and ends when its input does.
    FILE* peer = ::popen(
        "/usr/bin/python3 -c \""
        "import socket\n"
        "s = socket.socket()\n"
        "s.bind(('127.0.0.1', 0))\n"
        "s.listen(1)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "c, _ = s.accept()\n"
        "while True:\n"
        "    d = c.recv(65536)\n"
        "    if not d:\n"
        "        break\n"
        "    c.sendall(d)\n"
        "c.close()\n"
        "\"",
        "r");
    ASSERT_NE(peer, nullptr);
    char line[32] = {};
    // Waits for the peer's line. It is printed after listen(), so the proxy can connect from here
    // on.
    ASSERT_NE(::fgets(line, sizeof line, peer), nullptr);
    const int backend = static_cast<int>(std::strtol(line, nullptr, 10));
    ASSERT_GT(backend, 0);
    // The rule's own port, where the test connects; the peer's port serves as the rule's backend.
    const int listen = freePort();

    settingsApp app(env());
    app.tab = 2;
    app.key(press(kA));
    type(app, "echo");
    app.key(press(kTab));
    type(app, base::Sprintf("127.0.0.1:%d", listen));
    app.key(press(kTab));
    type(app, base::Sprintf("127.0.0.1:%d", backend));
    app.key(press(kEnter));
    app.settle();
    ASSERT_EQ(app.proxyMsg, "added echo") << app.formMsg;

    const std::string payload = "bytes through the settings window's rule";
    std::string echoed;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(listen));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::write(fd, payload.data(), payload.size()),
                  static_cast<ssize_t>(payload.size()));
        ::shutdown(fd, SHUT_WR);
        // The sending side is closed by now. That end must pass through the proxy for the peer to
        // stop and close, which is what ends the read loop below.
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) echoed.append(buf, static_cast<size_t>(n));
        ::close(fd);
    }
    EXPECT_EQ(echoed, payload);
    // pclose waits for the peer and gives its exit status; 0 means that it saw the end of its
    // input and finished normally.
    EXPECT_EQ(::pclose(peer), 0);

    // The counters reach the list.
    for (int i = 0; i < 50; ++i) {
        // The counters may settle a little after the connection ends, so the list is asked up to
        // 50 times, 20 ms apart, until bytes are counted and no connection is active. show() moves
        // the test's clock, so each round really lists.
        show(app);
        if (!app.proxyRules.empty() && app.proxyRules[0].TxBytes > 0 &&
            app.proxyRules[0].ActiveConns == 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(app.proxyRules.size(), 1u);
    // The payload is 40 bytes, and an echo sends back as many as it gets, so both directions count
    // the same.
    EXPECT_EQ(app.proxyRules[0].TxBytes, static_cast<int64_t>(payload.size()));
    EXPECT_EQ(app.proxyRules[0].RxBytes, static_cast<int64_t>(payload.size()));
    EXPECT_TRUE(out.Shows(510, 100, "40B", kText));

    // The selection is still 0, which is the one rule in the list.
    app.key(press(kD));
    app.settle();
    EXPECT_EQ(app.proxyMsg, "removed echo");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(listen));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing may listen on the rule's port any more, so the connection has to be refused.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

}  // namespace
}  // namespace zelko::settings::internal
