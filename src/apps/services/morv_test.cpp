/*
 * Drives the Morv panel through key events, redraw queries and window calls, then checks the scene
 * that Layout returns and the operations that reached the service. The fixture gives the panel a
 * scripted caller, a rights flag and clocks under the test's control. Service calls finish on
 * another task, so a test presses a key, waits with idle() and only then looks at state, reading
 * it under the state's mutex. Tests that hand the panel over to a window poll the caller instead.
 * The last test runs a real store on a loopback port and writes to it with curl.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/services/internal/morv_panel.h"
#include "apps/services/internal/panel_testing.h"
#include "base/json.h"
#include "core/svc/morv/morv.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/deskenv/deskenv_testing.h"
#include "desktop/ui/ui_testing.h"
#include "desktop/wm/canvas_testing.h"
#include "storage/objstore/store.h"

namespace zelko::services::internal {
namespace {

using namespace std::chrono_literals;
using testing::Curl;
using testing::Eventually;
using testing::ScriptedCaller;
using testing::TextAt;
using testing::Texts;

constexpr uint16_t kEsc = 1, kKeyT = 20, kKeyS = 31, kKeyX = 45, kKeyC = 46, kKeyN = 49;
// The expected positions follow from this size: the status text at kW - 76 is x = 422, and the
// footer at kH - 13 is y = 380.
constexpr int kW = 498, kH = 393;

input::Event press(uint16_t code, int32_t value = 1) {
    return input::Event{input::kEvKey, code, value};
}

// Only the running flag, the object count and the recent list vary. The 1536 bytes, 7 puts and 2
// gets are fixed, and the counter tiles are checked against them.
std::string statusJSON(bool running, int objects, std::vector<svc::MorvObject> recent = {}) {
    svc::MorvStatus st;
    st.Running = running;
    st.Port = 9000;
    st.Objects = objects;
    st.Bytes = 1536;
    st.Puts = 7;
    st.Gets = 2;
    st.Recent = std::move(recent);
    return base::json::Marshal(st).value();
}

// A panel over a scripted store with clocks the test moves.
class MorvPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        caller_->Answer(svc::ops::morv::kStatus, statusJSON(false, 0));
        caller_->Answer(svc::ops::morv::kStart, statusJSON(true, 0));
        caller_->Answer(svc::ops::morv::kStop, statusJSON(false, 0));
        caller_->Answer(svc::ops::morv::kAsOf, "[]");
    }
    // Runs even after a failed ASSERT ended the test early, so a call still blocked by Hold() is
    // let go before the fixture's members are destroyed.
    void TearDown() override { caller_->Release(); }

    // Tests change allowed_ and mono_ while a panel is alive, hence the atomic and the lock. now_
    // keeps its initial value, so it is read bare.
    morvConfig config() {
        morvConfig c;
        c.svc = [caller = caller_] { return caller; };
        c.mayChange = [this] { return allowed_.load(); };
        c.now = [this] { return now_; };
        c.mono = [this] {
            base::MutexLock lock(clockMu_);
            return mono_;
        };
        c.address = [] { return std::string("10.0.2.15"); };
        return c;
    }
    // Returns once the panel's opening work has landed, so a following Forget() starts from a
    // quiet caller. A second call destroys the previous panel, and references to it must not be
    // used afterwards.
    morvApp& open(morvConfig c) {
        app_ = std::make_unique<morvApp>(std::move(c));
        idle();
        return *app_;
    }
    morvApp& open() { return open(config()); }
    // Waits until no job is pending and no refresh is queued. A failed ASSERT here leaves only
    // this helper, and the test body goes on.
    void idle() {
        ASSERT_TRUE(Eventually([&] {
            base::MutexLock lock(app_->state()->mu);
            return app_->state()->pending == 0 && !app_->state()->refreshQueued;
        }));
    }
    // Moves the monotonic clock alone; the wall clock that time travel counts back from stays put.
    void advance(base::Duration d) {
        base::MutexLock lock(clockMu_);
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    }
    std::string err() {
        base::MutexLock lock(app_->state()->mu);
        return app_->state()->err;
    }
    morvNote note() {
        base::MutexLock lock(app_->state()->mu);
        return app_->state()->note;
    }
    // The moments asked for, in request order and as unix seconds; refused requests are included.
    std::vector<int64_t> asofArgs() {
        std::vector<int64_t> out;
        for (const auto& s : caller_->Requests())
            if (s.op == svc::ops::morv::kAsOf) out.push_back(std::stoll(s.data));
        return out;
    }

    std::shared_ptr<ScriptedCaller> caller_ = std::make_shared<ScriptedCaller>();
    std::atomic<bool> allowed_ = true;
    base::Time now_ = base::Time::Unix(1798554600);  // 2026-12-29 14:30 UTC
    base::Mutex clockMu_;
    base::MonoTime mono_ GUARDED_BY(clockMu_) = base::MonoNow();
    // Declared last, so it is destroyed first, while the fields its callbacks reach through `this`
    // still exist.
    std::unique_ptr<morvApp> app_;
};

// The second object's size, "5B", is 16 pixels wide, which leaves (498 - 16 - 36) / 8 = 55
// characters for its name. "backup/" takes 7 of them, so 48 of the 80 k's remain.
TEST_F(MorvPanel, LiveViewWithCountersAndRecentObjects) {
    caller_->Answer(svc::ops::morv::kStatus,
                    statusJSON(true, 2,
                               {{"photos", "2026/cat.jpg", 2048, "2026-12-29T14:00:00+07:00"},
                                {"backup", std::string(80, 'k'), 5, "2026-12-29T13:00:00+07:00"}}));
    morvApp& app = open();
    const Scene scene = app.Layout(kW, kH);
    // Fixed indexes pin the paint order as well as the shapes.
    EXPECT_EQ(scene[1], Rect(0, 0, kW, 26, kMorvPanel));
    EXPECT_EQ(*TextAt(scene, 10, 9), Text(10, 9, "Morv / object store", kMorvBright));
    EXPECT_EQ(scene[3], Rect(kW - 86, 11, 6, 6, kMorvRunning));
    EXPECT_EQ(*TextAt(scene, kW - 76, 9), Text(kW - 76, 9, "port 9000", kMorvRunning));
    // Tiles of t = (W − 50) / 4 = 112 from m = 36.
    EXPECT_EQ(*TextAt(scene, 18, 43), Text(18, 43, "objects", kMorvDim));
    // The tiles repeat every 122 pixels, a width of 112 and a gap of 10, which puts their text at
    // x = 18, 140, 262 and 384.
    EXPECT_EQ(*TextAt(scene, 18, 60), Text(18, 60, "2", kMorvAccent, 2));
    EXPECT_EQ(*TextAt(scene, 140, 60), Text(140, 60, "1.5K", kMorvAccent, 2));
    EXPECT_EQ(*TextAt(scene, 262, 60), Text(262, 60, "7", kMorvAccent, 2));
    EXPECT_EQ(*TextAt(scene, 384, 60), Text(384, 60, "2", kMorvAccent, 2));
    EXPECT_EQ(*TextAt(scene, 10, 90), Text(10, 90, "Recent objects", kMorvAccent));
    EXPECT_EQ(*TextAt(scene, 14, 107), Text(14, 107, "photos/2026/cat.jpg", kMorvBright));
    // Right-aligned: four characters of 8 pixels take 32, and the text ends 14 pixels from the
    // edge.
    EXPECT_EQ(*TextAt(scene, kW - 32 - 14, 107), Text(kW - 32 - 14, 107, "2.0K", kMorvDim));
    // A long name is cut without a mark to leave room for its size.
    EXPECT_EQ(TextAt(scene, 14, 121)->text, "backup/" + std::string((kW - 16 - 36) / 8 - 7, 'k'));
    EXPECT_EQ(TextAt(scene, 10, kH - 13)->text,
              "listening :9000 - X stop - C scrub - T time travel - N live");
}

TEST_F(MorvPanel, EmptyStoreShowsTheUploadHint) {
    morvConfig c = config();
    morvApp& app = open(c);
    Scene scene = app.Layout(kW, kH);
    EXPECT_EQ(*TextAt(scene, 10, 108), Text(10, 108, "(empty — PUT something:)", kMorvDim));
    EXPECT_EQ(*TextAt(scene, 10, 118),
              Text(10, 118, "curl -T file http://10.0.2.15:9000/o/backup/file", kMorvAccent));
    EXPECT_EQ(TextAt(scene, kW - 76, 9)->text, "stopped");
    EXPECT_EQ(TextAt(scene, 10, kH - 13)->text,
              "S start server - X stop - C scrub - T time travel");

    // open() took its config by value, so this affects only the next panel. With no address known,
    // the hint shows a placeholder for the host.
    c.address = [] { return std::string(); };
    morvApp& bare = open(c);
    EXPECT_EQ(TextAt(bare.Layout(kW, kH), 10, 118)->text,
              "curl -T file http://<box>:9000/o/backup/file");
}

TEST_F(MorvPanel, TimeTravelCountsBackAnHourAPress) {
    // The heading shows local time, so the zone is pinned to UTC for the expected text and put
    // back at the end.
    const std::string zone = base::LocalZone().Name();
    ASSERT_TRUE(base::SetLocalZone("UTC").ok());
    caller_->Answer(svc::ops::morv::kAsOf,
                    R"([{"bucket":"b","key":"k","size":3,"modified":"2026-12-29T10:00:00Z"}])");
    morvApp& app = open();
    // The presses are not waited for one by one, yet each must step on from the one before: 14:30
    // becomes 13:30, 12:30 and then 11:30.
    for (int i = 0; i < 3; i++) app.Key(press(kKeyT));
    idle();
    EXPECT_EQ(asofArgs(), (std::vector<int64_t>{1798551000, 1798547400, 1798543800}));
    Scene scene = app.Layout(kW, kH);
    EXPECT_EQ(*TextAt(scene, 10, 90),
              Text(10, 90, "As of 2026-12-29 11:30 (N = live)", kMorvAccent));
    EXPECT_EQ(TextAt(scene, 14, 107)->text, "b/k");

    // A refused moment keeps the one shown; the next press still counts back from it.
    caller_->Refuse(svc::ops::morv::kAsOf, "morv asof: data must be unix seconds");
    app.Key(press(kKeyT));
    idle();
    EXPECT_EQ(err(), "morv asof: data must be unix seconds");
    EXPECT_EQ(TextAt(app.Layout(kW, kH), 10, 36)->text,
              "error: morv asof: data must be unix seconds");
    // A JSON null must read as an empty list, not as an error.
    caller_->Answer(svc::ops::morv::kAsOf, "null");
    app.Key(press(kKeyT));
    idle();
    // The refused press had asked for this same moment, 1798540200. Had the refusal moved the
    // panel back, this would be 1798536600.
    EXPECT_EQ(asofArgs().back(), 1798543800 - 3600);
    scene = app.Layout(kW, kH);
    // The heading is at y = 90 again, so the error line that pushes the content down has gone.
    EXPECT_EQ(TextAt(scene, 10, 90)->text, "As of 2026-12-29 10:30 (N = live)");
    EXPECT_EQ(*TextAt(scene, 10, 108), Text(10, 108, "(nothing existed at that moment)", kMorvDim));

    // In time travel the redraw query reads nothing; N goes back to the live view.
    (void)app.NeedsRedraw();
    // The query just above uses up the redraw owed for the last answer, so the one after the two
    // seconds can be expected to be false.
    caller_->Forget();
    advance(2s);
    EXPECT_FALSE(app.NeedsRedraw());
    EXPECT_TRUE(caller_->Ops().empty());
    app.Key(press(kKeyN));
    idle();
    scene = app.Layout(kW, kH);
    EXPECT_EQ(TextAt(scene, 10, 90)->text, "Recent objects");
    EXPECT_EQ(TextAt(scene, 10, 118)->text, "curl -T file http://10.0.2.15:9000/o/backup/file");
    ASSERT_TRUE(base::SetLocalZone(zone).ok());
}

TEST_F(MorvPanel, ScrubOutcomeStaysUntilDismissed) {
    struct scrubCase {
        std::string reply;
        std::string text;
        Color color;
    };
    // The Corrupt list decides the wording and the colour: null counts as none, and of several
    // names only the first is shown.
    const scrubCase cases[] = {
        {R"({"Checked":5,"Adopted":1,"Corrupt":null})", "scrub clean: 5 verified, 1 adopted",
         kMorvRunning},
        {R"({"Checked":9,"Adopted":0,"Corrupt":["b/x","b/y"]})", "SCRUB: 2 CORRUPT (b/x) - 9 ok",
         kMorvError},
    };
    morvApp& app = open();
    EXPECT_FALSE(app.WantsEscape());
    for (const scrubCase& c : cases) {
        caller_->Answer(svc::ops::morv::kScrub, c.reply);
        app.Key(press(kKeyC));
        idle();
        // Status reads that succeed later leave it on screen.
        advance(2s);
        (void)app.NeedsRedraw();
        // Waits for the status read that the redraw query queued, so the note is checked after
        // that read has landed.
        idle();
        EXPECT_EQ(note().text, c.text);
        const Scene scene = app.Layout(kW, kH);
        EXPECT_EQ(*TextAt(scene, 10, 36), Text(10, 36, c.text, c.color));
        // The note's line takes 16 pixels, moving the labels from y = 43 to 59.
        EXPECT_EQ(TextAt(scene, 18, 59)->text, "objects") << "the tiles move down a line";
        EXPECT_EQ(TextAt(scene, 10, kH - 13)->text.substr(0, 14), "Esc dismiss - ");
    }
    // A refused scrub also becomes a note, so Esc can dismiss it like a result.
    caller_->Refuse(svc::ops::morv::kScrub, "morv scrub: disk gone");
    app.Key(press(kKeyC));
    idle();
    EXPECT_EQ(note().text, "morv scrub: disk gone");
    EXPECT_TRUE(app.WantsEscape());
    app.Key(press(kEsc));
    EXPECT_EQ(note().text, "");
    EXPECT_FALSE(app.WantsEscape());
    EXPECT_EQ(TextAt(app.Layout(kW, kH), 18, 43)->text, "objects");
}

TEST_F(MorvPanel, StartAndStop) {
    morvApp& app = open();
    app.Key(press(kKeyS));
    idle();
    // The scripted status still says stopped, so the port can only come from the reply to the
    // start itself.
    EXPECT_EQ(TextAt(app.Layout(kW, kH), kW - 76, 9)->text, "port 9000");
    caller_->Refuse(svc::ops::morv::kStop, "morv: stop failed");
    app.Key(press(kKeyX));
    idle();
    EXPECT_EQ(TextAt(app.Layout(kW, kH), 10, 36)->text, "error: morv: stop failed");
    // Only presses count.
    caller_->Forget();
    // In Linux key events, 2 is an auto-repeat and 0 a release.
    app.Key(press(kKeyS, 2));
    app.Key(press(kKeyS, 0));
    idle();
    EXPECT_TRUE(caller_->Ops().empty());

    // Refused by the rights check: nothing is sent, and the refusal stays on screen.
    allowed_ = false;
    for (uint16_t key : {kKeyS, kKeyX}) {
        app.Key(press(key));
        idle();
        EXPECT_TRUE(caller_->Ops().empty());
        EXPECT_EQ(note().text,
                  "morv: permission denied: only root or the machine's owner may do this");
    }
}

// With nobody logged in on the screen, a start or a stop asks for a login in the window; the
// login is the screen's, made the desktop's way, and the rights check then decides for it.
TEST_F(MorvPanel, WithNobodyLoggedInStartAndStopAskForALogin) {
    const std::string refusal =
        "morv: permission denied: only root or the machine's owner may do this";
    // Logging in and being allowed to change the store are separate steps: bob's login succeeds
    // and stays on the screen, but his start is refused and nothing is sent. In `typed`, the first
    // newline moves on to the password and the second submits it.
    const struct {
        const char* name;
        uint16_t key;
        std::string typed;
        bool escape;
        uint32_t sent;              // the change sent to the store, 0 for none
        std::string note;           // the panel's note afterwards
        std::string account;        // logged in on the screen afterwards
        std::string promptMessage;  // the prompt still open, saying this; empty: closed
    } cases[] = {
        {"the owner starts", kKeyS, "ann\npw-ann\n", false, svc::ops::morv::kStart, "", "ann", ""},
        {"the owner stops", kKeyX, "ann\npw-ann\n", false, svc::ops::morv::kStop, "", "ann", ""},
        {"a wrong password", kKeyS, "ann\nnope\n", false, 0, "", "", "login incorrect"},
        {"given up", kKeyX, "ann\npw-an", true, 0, "", "", ""},
        {"another account", kKeyS, "bob\npw-bob\n", false, 0, refusal, "bob", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one case, so a login made in one does not carry over to the next.
        const deskenv::testing::NobodyLoggedIn screen;
        // Keeps the default rights check and login, unlike config(), and replaces only the
        // service.
        morvConfig config = defaultMorvConfig();
        config.svc = [caller = caller_] { return caller; };
        morvApp& app = open(std::move(config));
        caller_->Forget();

        app.Key(press(c.key));
        const std::optional<Op> title = TextAt(app.Layout(kW, kH), 81, 152);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text, c.key == kKeyS ? "Log in to start the Morv server"
                                              : "Log in to stop the Morv server");
        // While the prompt is open, letters are text: the n's in "ann" do not act as the live-view
        // key.
        for (const input::Event& e : ui::testing::Typing(c.typed)) app.Key(e);
        if (c.escape) app.Key(press(kEsc));
        idle();
        EXPECT_EQ(note().text, c.note);
        EXPECT_EQ(deskenv::ScreenAccount(), c.account);
        // Comparing the whole list also shows that no other operation was sent.
        std::vector<uint32_t> want;
        if (c.sent != 0) want.push_back(c.sent);
        EXPECT_EQ(caller_->Ops(), want);
        {
            base::MutexLock lock(app.state()->mu);
            EXPECT_EQ(app.state()->login.IsOpen(), !c.promptMessage.empty());
            EXPECT_EQ(app.state()->login.message(), c.promptMessage);
        }
    }
}

TEST_F(MorvPanel, StatusIsReadAboutOnceASecond) {
    open();
    // The window takes over the panel and app_ becomes null, so idle(), err() and note() cannot be
    // used from here on.
    auto win = newMorvWindow(std::shared_ptr<morvApp>(std::move(app_)));
    caller_->Forget();
    EXPECT_TRUE(win->NeedsRedraw()) << "the first answer";
    EXPECT_FALSE(win->NeedsRedraw());
    advance(500ms);
    EXPECT_FALSE(win->NeedsRedraw());
    EXPECT_TRUE(caller_->Ops().empty());
    // Together with the 500ms before, 1.1 seconds have passed since the last read, enough for the
    // next one.
    advance(600ms);
    EXPECT_FALSE(win->NeedsRedraw()) << "the read is queued; its answer comes later";
    ASSERT_TRUE(Eventually([&] { return caller_->Ops().size() == 1; }));
    // An unchanged answer repaints nothing; a changed one does.
    std::this_thread::sleep_for(20ms);
    // The recorded operation only shows that the call was made; the short sleep gives its answer
    // time to land.
    EXPECT_FALSE(win->NeedsRedraw());
    caller_->Answer(svc::ops::morv::kStatus, statusJSON(false, 4));
    advance(1100ms);
    wm::testing::Screen screen(kW, kH);
    win->Draw(screen.canvas);
    // The clock stands still while this polls, so the repeated queries make no further read due
    // and the count stays at two.
    ASSERT_TRUE(Eventually([&] { return win->NeedsRedraw(); }));
    EXPECT_EQ(caller_->Ops().size(), 2u);
    // An explicit refresh reads at once, although the clock has not moved since the last read.
    win->OnRefresh();
    ASSERT_TRUE(Eventually([&] { return caller_->Ops().size() == 3u; }));
}

TEST_F(MorvPanel, WithoutServiceHost) {
    morvConfig c = config();
    // An empty function throws when called, so the panel has to test it first. idle() also shows
    // that none of the four keys leaves a job pending.
    c.svc = nullptr;
    morvApp& app = open(c);
    for (uint16_t key : {kKeyS, kKeyX, kKeyC, kKeyT}) app.Key(press(key));
    idle();
    const Scene scene = app.Layout(kW, kH);
    EXPECT_EQ(*TextAt(scene, 10, 36), Text(10, 36, "error: no service host wired", kMorvError));
    EXPECT_EQ(TextAt(scene, 10, 106)->text, "Recent objects");
}

TEST_F(MorvPanel, SlowServiceLeavesTheWindowResponsive) {
    open();
    auto win = newMorvWindow(std::shared_ptr<morvApp>(std::move(app_)));
    caller_->Hold();
    win->OnKey(press(kKeyC));
    // Once the scrub is blocked inside the service, everything posted later has to queue behind
    // it.
    ASSERT_TRUE(Eventually([&] { return caller_->Waiting(); }));
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; i++) win->OnKey(press(kKeyT));  // more than the queue holds
    // Makes a status read due as well, so drawing and the redraw query meet the blocked task too.
    advance(5s);
    wm::testing::Screen screen(kW, kH);
    win->Draw(screen.canvas);
    (void)win->NeedsRedraw();
    win->OnRefresh();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_TRUE(screen.Any(kW - 104, 9, 8, 8, kMorvDim)) << "the … mark";
    // Lets the held scrub finish before the window is destroyed.
    caller_->Release();
    win.reset();
}

// The real store, started through the panel; curl's PUTs show in its counters.
TEST(MorvPanelPeer, CurlPutsShowInTheCounters) {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name into its argument, which therefore has to be a writable array.
    char tmpl[] = "/tmp/morv-panel-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    svc::MorvOptions o;
    // Port 0 lets the system pick a free port, so the real one is asked for after the start.
    o.listen = "127.0.0.1:0";
    o.token = "panel-token";
    std::shared_ptr<svc::Morv> store = svc::NewMorv(objstore::NewFS(root), o);
    // Gets the store itself and no share in its ownership, so the store has to outlive the panel's
    // calls.
    auto caller = std::make_shared<svc::DirectCaller>(*store);

    morvConfig c;
    c.svc = [caller] { return caller; };
    c.mayChange = [] { return true; };
    c.now = [] { return base::Now(); };
    c.mono = [] { return base::MonoNow(); };
    c.address = [] { return std::string(); };
    auto app = std::make_shared<morvApp>(std::move(c));
    auto win = newMorvWindow(app);
    auto idle = [&] {
        return Eventually([&] {
            base::MutexLock lock(app->state()->mu);
            return app->state()->pending == 0;
        });
    };
    win->OnKey(press(kKeyS));
    ASSERT_TRUE(idle());
    ASSERT_GT(store->ListeningPort(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(store->ListeningPort());
    for (const std::string key : {"one", "two", "three"}) {
        // The body goes to /dev/null, so curl's output is just the status code.
        EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -X PUT -H 'Authorization: Bearer "
                       "panel-token' --data-binary 'payload-" +
                       key + "' " + base + "/o/backup/" + key),
                  "201");
    }
    // This read is the one the last tile counts; the refused PUT after it adds nothing to the
    // three counted.
    EXPECT_EQ(Curl(base + "/o/backup/two"), "payload-two");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -X PUT --data-binary x " + base + "/o/backup/x"),
              "401")
        << "no credential, no write";

    // curl went to the store directly, so the panel learns of the writes only by reading the
    // status again.
    win->OnRefresh();
    ASSERT_TRUE(idle());
    const Scene scene = app->Layout(kW, kH);
    EXPECT_EQ(TextAt(scene, 18, 60)->text, "3");
    // payload-one and payload-two are 11 bytes each and payload-three is 13, which makes 35.
    EXPECT_EQ(TextAt(scene, 140, 60)->text, "35B");
    EXPECT_EQ(TextAt(scene, 262, 60)->text, "3");
    EXPECT_EQ(TextAt(scene, 384, 60)->text, "1");
    const std::vector<std::string> texts = Texts(scene);
    for (const char* name : {"backup/one", "backup/two", "backup/three"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name;

    win->OnKey(press(kKeyC));
    ASSERT_TRUE(idle());
    {
        base::MutexLock lock(app->state()->mu);
        EXPECT_EQ(app->state()->note.text, "scrub clean: 3 verified, 0 adopted");
    }
    win->OnKey(press(kKeyX));
    ASSERT_TRUE(idle());
    EXPECT_EQ(store->ListeningPort(), 0);
    // The window and the panel go before the store they call, and the directory goes once the
    // store is released.
    win.reset();
    app.reset();
    store.reset();
    fs::remove_all(root);
}

}  // namespace
}  // namespace zelko::services::internal
