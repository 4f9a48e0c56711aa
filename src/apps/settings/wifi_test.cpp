/*
 * Drives the Wi-Fi window through its own handlers and checks what it draws, its status line and
 * its guarded fields, while functions built by the fixture stand in for the radio, the join and
 * DHCP. A scan, a join and a DHCP run each wait at a gate, so a test can look at the window in the
 * middle of one. Scripted scans, the link and the recorded calls pass between the test's thread
 * and the app's tasks under the fixture's mu; the app's own fields are read under app->mu. A
 * typical test scripts a scan, opens the window, waits until it is no longer busy, draws so that
 * rows can be picked, then clicks and types.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/settings/internal/screen_testing.h"
#include "apps/settings/internal/settings_app.h"
#include "apps/settings/internal/wifi_app.h"
#include "base/file.h"
#include "base/sync.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/deskenv/deskenv_testing.h"
#include "desktop/ui/ui.h"
#include "desktop/ui/ui_testing.h"
#include "desktop/wm/window.h"
#include "net/wifiblue/ui/wifi_testing.h"

namespace zelko::settings::internal {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Screen;

// Codes name key positions, not characters, so a capital letter needs a separate shift press
// before it.
constexpr uint16_t kBackspace = 14, kEnter = 28, kLeftShift = 42, kA = 30, kB = 48;
constexpr int kW = 438, kH = 353;  // the content of a 440 × 380 window
// nl80211's interface types: a station, an access point, a monitor.
constexpr uint32_t kStation = 2, kAccessPoint = 3, kMonitor = 6;

// The value is 1 for a press, 0 for a release and 2 for auto-repeat.
input::Event key(uint16_t code, int32_t value = 1) {
    return input::Event{input::kEvKey, code, value};
}

// An empty rsn makes an open network. Networks of one scan may share the default BSSID: "a", "b"
// and "c" below do, and each still gets its own row.
nl80211::Network net(std::string ssid, double signal, std::string rsn = wifi::testing::kPSK,
                     std::string bssid = "aa:bb:cc:00:00:01") {
    nl80211::Network n;
    n.SSID = std::move(ssid);
    n.Signal = signal;
    n.RSNIE = std::move(rsn);
    n.BSSID = std::move(bssid);
    return n;
}

// Sets just the two fields that the choice of an interface is tested on.
nl80211::Interface iface(std::string name, uint32_t type) {
    nl80211::Interface i;
    i.Name = std::move(name);
    i.IfType = type;
    return i;
}

// Waits up to 5 s for `done` to hold of the window's state.
bool eventually(wifiApp& app, const std::function<bool(const wifiApp::view&)>& done) {
    // 500 rounds of 10 ms make the 5 s. The state is asked for before each sleep, so a condition
    // that already holds returns at once. The predicate may lock the fixture's mu, as the slow
    // join's does.
    for (int i = 0; i < 500; ++i) {
        if (done(app.View())) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A Wi-Fi window over a scripted connection manager: the scans it will answer (each may be
// held until released), the link it reports, and recorded joins and DHCP runs.
class Wifi : public ::testing::Test {
  protected:
    // The functions from env() hold `this`, so the app's tasks must be over before the members go.
    // The gates open first: a task still waiting at one would otherwise hold up the teardown for
    // as much as 20 s.
    ~Wifi() override {
        scanGate.Cancel();
        joinGate.Cancel();
        dhcpGate.Cancel();
        // A test may have dropped the window already, as the slow join does, while the app is
        // still there to wind down.
        if (window) window->OnClose();
        if (app) {
            app->close();
            app->settle();
            app->joinWatcher();
        }
    }

    // Builds the functions the app calls in place of the machine's. They read the fixture's
    // members at the time of each call, except watchEvery, which is copied here and so must be set
    // before the window opens.
    wifiEnv env() {
        wifiEnv e;
        e.gather = [this](std::string_view ifname, base::Duration budget) {
            wifi::Connectivity c;
            // An empty name asks which interfaces there are. It passes no gate and is not
            // recorded, so `scans` holds real scans alone.
            if (ifname.empty()) {
                c.Interfaces = ifaces;
                return c;
            }
            (void)scanGate.WaitFor(20s);
            // Locked after the gate, so a test can take mu while a scan is held. A scan is thus
            // recorded when it is released, not when it is asked for.
            base::MutexLock lock(mu);
            scans.push_back({std::string(ifname), budget});
            // Each scan uses up one scripted answer; with none left it finds no networks, which is
            // how "Quét xong: 0 mạng" comes about.
            if (!scripted.empty()) {
                c.Networks = scripted.front();
                scripted.pop_front();
            }
            c.Link = link;
            return c;
        };
        e.connect = [this](std::string_view ifname, std::string_view ssid, std::string_view pass,
                           base::Duration budget) -> base::Result<void> {
            {
                // Recorded before the gate, unlike a scan: a test can wait for the join to appear
                // here and know that it has begun but not ended. The inner block frees mu before
                // the wait.
                base::MutexLock lock(mu);
                joins.push_back({std::string(ifname), std::string(ssid), std::string(pass)});
                (void)budget;
            }
            (void)joinGate.WaitFor(20s);
            if (joinError) return base::Error::New(*joinError);
            return {};
        };
        // Answers with the same link that a scan reports, so one setLink changes both.
        e.currentLink = [this](std::string_view) {
            base::MutexLock lock(mu);
            return link;
        };
        // A run is recorded once its gate opens, whether it then fails or not. The address it
        // returns is the one ipv4 gives, so the two sources agree.
        e.configureNIC = [this](std::string_view ifname) -> base::Result<std::string> {
            (void)dhcpGate.WaitFor(20s);
            base::MutexLock lock(mu);
            dhcp.push_back(std::string(ifname));
            if (dhcpError) return base::Error::New(*dhcpError);
            return std::string("10.0.0.9");
        };
        e.ipv4 = [](std::string_view) { return std::string("10.0.0.9"); };
        e.gateway = [](std::string_view) { return std::string("10.0.0.1"); };
        e.actingFor = [this] { return who; };
        e.watchEvery = watchEvery;
        return e;
    }

    // Opens the window (its watcher and first scan start).
    void openWindow() {
        // The test keeps its own share of the app, so it can still read the state after the window
        // is closed or destroyed.
        app = std::make_shared<wifiApp>(env());
        window = wifiWindow(app);
    }
    // A draw also sets app->rowN, the number of rows that fit, and clicks are judged by it. A test
    // must draw after a scan before it picks a row.
    void draw() {
        wm::Canvas c = out.canvas();
        window->Draw(c);
    }
    // Takes app->mu itself, so it is called outside the blocks that hold that lock.
    std::string status() {
        base::MutexLock lock(app->mu);
        return app->status;
    }
    void setLink(wifi::Link l) {
        base::MutexLock lock(mu);
        link = std::move(l);
    }

    struct scan {
        std::string ifname;
        base::Duration budget;
    };
    struct join {
        std::string ifname, ssid, pass;
    };
    base::Mutex mu;
    // Not guarded: tests change it before the window opens, when no task reads it yet.
    std::vector<nl80211::Interface> ifaces = {iface("wlan1", kStation)};
    std::deque<std::vector<nl80211::Network>> scripted GUARDED_BY(mu);
    std::vector<scan> scans GUARDED_BY(mu);
    std::vector<join> joins GUARDED_BY(mu);
    std::vector<std::string> dhcp GUARDED_BY(mu);
    wifi::Link link GUARDED_BY(mu);
    // An empty optional means success. Both are set before the window opens and left alone while
    // its tasks run.
    std::optional<std::string> joinError, dhcpError;
    // With this default caller a join is allowed, as the tests that leave it unchanged show.
    svc::CallerID who;
    // Long unless a test watches the link: a tick after a join would replace what it shows.
    base::Duration watchEvery = 1h;
    // Cancel tokens used as gates: WaitFor returns when the token is cancelled, or after its 20 s.
    // A cancelled gate stays open for later calls, so a test with several rounds opens it once.
    base::CancelToken scanGate, joinGate, dhcpGate;
    std::shared_ptr<wifiApp> app;
    std::unique_ptr<wm::Window> window;
    Screen out{kW, kH};
};

// The colour follows from the words alone. The second text holds "OK" as well as a failure, and
// the failure decides. "Chưa kết nối" shares "kết nối" with the good ones but is only dim.
TEST(StatusColor, ByItsWords) {
    const struct {
        std::string text;
        WColor want;
    } cases[] = {
        {"Lỗi: no BSS answering \"cafe\"", kWBad},
        {"Kết nối OK, DHCP thất bại: timeout", kWBad},
        {"Đã kết nối home", kWGood},
        {"Đã kết nối · 10.0.0.9", kWGood},
        {"Quét xong: 3 mạng", kWGood},
        {"Đang quét...", kWDim},
        {"Chưa kết nối", kWDim},
        {"", kWDim},
    };
    for (const auto& c : cases) EXPECT_EQ(statusColor(c.text), c.want) << c.text;
}

TEST_F(Wifi, OpeningScansAtOnce) {
    {
        base::MutexLock lock(mu);
        scripted.push_back({net("home", -40), net("cafe", -70, "")});
    }
    // Short enough for the watcher to tick several times within this test; it must be set before
    // openWindow copies it.
    watchEvery = 20ms;
    openWindow();
    EXPECT_EQ(window->Title, "Wi-Fi");
    EXPECT_EQ(std::vector<int>({window->X, window->Y, window->W, window->H}),
              std::vector<int>({200, 110, 440, 380}));
    EXPECT_TRUE(window->Animated);
    // Certain to be seen, not a race: the scan is still held at its gate.
    EXPECT_EQ(status(), "Đang quét...");
    draw();
    EXPECT_TRUE(out.Shows(14, 84, "(đang quét…)", kWDim));
    EXPECT_EQ(out.At(16, kH - 50), kWButtonOff);  // Scan is off while scanning
    EXPECT_TRUE(out.Shows(14, kH - 14, "Đang quét...", kWDim));

    scanGate.Cancel();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    EXPECT_EQ(status(), "Quét xong: 2 mạng");
    {
        base::MutexLock lock(mu);
        // The question about interfaces came first but is not counted, so one scan means that
        // opening started exactly one.
        ASSERT_EQ(scans.size(), 1u);
        EXPECT_EQ(scans[0].ifname, "wlan1");  // the first wireless interface
        EXPECT_EQ(scans[0].budget, base::Duration(15s));
    }
    // Three watch periods of 20 ms. There is no link here, so a tick that wrote its own status
    // would show "Chưa kết nối" instead.
    std::this_thread::sleep_for(60ms);  // the watcher leaves the scan's result alone
    EXPECT_EQ(status(), "Quét xong: 2 mạng");
    draw();
    EXPECT_TRUE(out.Shows(14, kH - 14, "Quét xong: 2 mạng", kWGood));
    EXPECT_TRUE(out.Shows(14, 60, "iface wlan1", kWDim));
    // Rows start at y 82 and are 22 high, with the text 2 below the row's top: row 0 is written at
    // 84, row 1 at 106.
    EXPECT_TRUE(out.Shows(14, 82 + 2, "home", kWText));
    EXPECT_TRUE(out.Shows(kW - 210, 82 + 2, "• WPA2 Personal", kWSecurity));
    EXPECT_TRUE(out.Shows(kW - 70, 82 + 2, "-40 dBm", kWDim));
    EXPECT_TRUE(out.Shows(14, 104 + 2, "cafe", kWText));
    // An open network must not carry a label in the colour used for protected ones.
    EXPECT_FALSE(out.Shows(kW - 210, 104 + 2, "• Open", kWSecurity));
    EXPECT_EQ(out.At(16, kH - 50), kWButton);
}

// With no interface reported, the scan still runs, under the fallback name, and ends as an
// ordinary empty result rather than an error.
TEST_F(Wifi, WithoutAWirelessInterfaceItIsWlan0) {
    ifaces.clear();
    scanGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    EXPECT_EQ(status(), "Quét xong: 0 mạng");
    draw();
    EXPECT_TRUE(out.Shows(14, 60, "iface wlan0", kWDim));
    EXPECT_TRUE(out.Shows(14, 84, "(chưa có mạng — nhấn Scan)", kWDim));
}

// The order reported decides, not the names: in the fourth case mon0 is passed over and wlan2 wins
// over the later wlan0. Without any station the first interface is taken whatever its type, as in
// the last case.
TEST(StationIface, TheFirstStationElseTheFirstElseWlan0) {
    const struct {
        std::vector<nl80211::Interface> ifaces;
        std::string want;
    } cases[] = {
        {{}, "wlan0"},
        {{iface("wlan1", kStation)}, "wlan1"},
        // A radio that serves an access point on this machine is reported before the station.
        {{iface("wlan1", kAccessPoint), iface("wlan0", kStation)}, "wlan0"},
        {{iface("mon0", kMonitor), iface("wlan2", kStation), iface("wlan0", kStation)}, "wlan2"},
        {{iface("wlan1", kAccessPoint), iface("mon0", kMonitor)}, "wlan1"},
    };
    for (const auto& c : cases) {
        std::string names;
        for (const auto& i : c.ifaces) names += i.Name + " ";
        EXPECT_EQ(stationIface(c.ifaces), c.want) << names;
    }
}

// The scan, the join and the DHCP run must agree on the interface; a mix would ask for an address
// on a radio that never joined.
TEST_F(Wifi, TheWindowScansAndJoinsWithTheStationNotTheAccessPoint) {
    ifaces = {iface("wlan1", kAccessPoint), iface("wlan0", kStation)};
    {
        base::MutexLock lock(mu);
        scripted.push_back({net("home", -40)});
    }
    // All gates open ahead, since this test looks at the outcome and not at the steps between.
    scanGate.Cancel();
    joinGate.Cancel();
    dhcpGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    draw();
    EXPECT_TRUE(out.Shows(14, 60, "iface wlan0", kWDim));
    // Row 0 covers y 82 to 103, so 85 falls in it.
    window->OnClick(50, 85);
    window->OnKey(key(kA));
    window->OnKey(key(kEnter));
    // This status comes after DHCP has ended, so the recorded run is already there when it is
    // checked below.
    ASSERT_TRUE(
        eventually(*app, [&](const wifiApp::view& v) { return v.status == "Đã kết nối home"; }));
    base::MutexLock lock(mu);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].ifname, "wlan0");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].ifname, "wlan0");
    EXPECT_EQ(dhcp, std::vector<std::string>{"wlan0"});
}

TEST_F(Wifi, AConnectedMachineSaysSoWithinAWatchPeriod) {
    wifi::Link l;
    l.SSID = "home";
    l.IPv4 = "10.0.0.9";
    l.SignalDBm = -48;
    l.PHYMode = "HT";
    l.Country = "VN";
    setLink(l);
    // The status expected below comes from the watcher, so its period must be well under the 5 s
    // of eventually.
    watchEvery = 20ms;
    scanGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(
        *app, [&](const wifiApp::view& v) { return v.status == "Đã kết nối · 10.0.0.9"; }));
    draw();
    EXPECT_TRUE(out.Shows(14, 44, "● home   -48 dBm", kWGood));
    // A rate the radio did not report is not made up.
    EXPECT_TRUE(out.Shows(14, 60, "iface wlan1   IP 10.0.0.9   — Mbps HT   VN", kWDim));
    // The list is empty here too, but with a link the hint differs from the "(chưa có mạng — nhấn
    // Scan)" of a machine that is not connected.
    EXPECT_TRUE(out.Shows(14, 84, "(đang kết nối — quét để xem mạng khác)", kWDim));

    // The link goes: "not connected".
    setLink({});
    ASSERT_TRUE(
        eventually(*app, [&](const wifiApp::view& v) { return v.status == "Chưa kết nối"; }));
    draw();
    EXPECT_TRUE(out.Shows(14, 44, "○ chưa kết nối", kWDim));
}

// Two access points with one SSID stay two rows, so the scan's four entries give four rows, the
// hidden and the unmeasured one included.
TEST_F(Wifi, RowsOnePerAccessPoint) {
    wifi::Link l;
    l.SSID = "home";
    l.TxMbps = 72.2;
    l.PHYMode = "HT";
    setLink(l);
    {
        base::MutexLock lock(mu);
        scripted.push_back({net("home", -40, wifi::testing::kPSK, "aa:00:00:00:00:01"),
                            net("home", -60, wifi::testing::kPSK, "aa:00:00:00:00:02"),
                            net("", -50), net("quiet", 0, "")});
    }
    scanGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    draw();
    // Every row with the joined SSID is marked as connected, not just the stronger one.
    for (int row : {0, 1}) {
        const int f = 82 + 22 * row;
        EXPECT_TRUE(out.Shows(14, f + 2, "home", kWGood)) << row;
        EXPECT_TRUE(out.Shows(4, f + 2, "●", kWGood)) << row;
    }
    EXPECT_TRUE(out.Shows(kW - 70, 82 + 22 + 2, "-60 dBm", kWDim));
    EXPECT_TRUE(out.Shows(14, 82 + 44 + 2, "(hidden)", kWText));
    EXPECT_TRUE(out.Shows(kW - 70, 82 + 66 + 2, "—", kWDim));  // no signal measured
    // 72.2 is shown as a whole number, and the address and country are left out because the link
    // has none.
    EXPECT_TRUE(out.Shows(14, 60, "iface wlan1   72 Mbps HT", kWDim));
    {
        base::MutexLock lock(app->mu);
        EXPECT_EQ(app->rowN, 4);
    }

    // Rows that do not fit above the passphrase are not drawn and cannot be picked.
    Screen small(kW, 82 + 22 * 2 + 96);
    wm::Canvas c = small.canvas();
    window->Draw(c);
    base::MutexLock lock(app->mu);
    EXPECT_EQ(app->rowN, 2);
}

TEST_F(Wifi, PickingRowsAndARescanWithFewerNetworks) {
    {
        base::MutexLock lock(mu);
        // One answer for the scan at opening, the next for the Scan button.
        scripted.push_back({net("a", -40), net("b", -50), net("c", -60)});
        scripted.push_back({net("a", -40)});
    }
    scanGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    draw();
    const struct {
        int y;
        int want;
    } clicks[] = {{80, 0}, {82 + 22 + 19, 1}, {82 + 44, 2}, {82 + 66 + 5, 2}, {60, 2}};
    for (const auto& c : clicks) {
        window->OnClick(50, c.y);
        base::MutexLock lock(app->mu);
        EXPECT_EQ(app->sel, c.want) << c.y;
    }
    draw();
    EXPECT_EQ(out.At(8, 82 + 44), kWSelRow);
    // The label is centred in a button 140 wide at 8 per character: 7 characters take 56, leaving
    // 42 on each side.
    EXPECT_TRUE(out.Shows(kW - 154 + (140 - 8 * 7) / 2, kH - 52 + 13, "Connect", kWButtonText));

    window->OnClick(20, kH - 40);  // Scan
    // This wait relies on the click having marked the window busy before it returned; otherwise it
    // could pass on the old state.
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    {
        base::MutexLock lock(app->mu);
        // Row 2 no longer exists. The selection is dropped instead of moving to the last row, so a
        // join cannot go to a network the user did not pick.
        EXPECT_EQ(app->sel, -1);
    }
    draw();
    // Centred by its 13 bytes, not its 9 characters.
    EXPECT_TRUE(out.Shows(kW - 154 + (140 - 8 * 13) / 2, kH - 52 + 13, "Chọn mạng", kWButtonText));
    EXPECT_EQ(out.At(kW - 150, kH - 50), kWButtonOff);
}

TEST_F(Wifi, ThePassphraseIsTypedButNeverShown) {
    scanGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    const std::string before = status();
    window->OnKey(key(kEnter));  // no row selected: nothing
    EXPECT_EQ(status(), before);
    // Nine presses without a release between them type nine characters: each event of value 1
    // counts on its own.
    for (int i = 0; i < 9; ++i) window->OnKey(key(kA));
    window->OnKey(key(kA, 2));  // auto-repeat types nothing more
    window->OnKey(key(kA, 0));
    window->OnKey(key(kLeftShift));
    window->OnKey(key(kB));
    // Once shift is released the next B types a small b, which the backspace then removes. Nine
    // a's and one B remain, hence the ten asterisks below.
    window->OnKey(key(kLeftShift, 0));
    window->OnKey(key(kB));
    window->OnKey(key(kBackspace));
    {
        base::MutexLock lock(app->mu);
        EXPECT_EQ(app->pass, "aaaaaaaaaB");
    }
    draw();
    EXPECT_TRUE(out.Shows(96, kH - 86, "**********", kWText));
    EXPECT_FALSE(out.Shows(96, kH - 86, "aaaaaaaaaB", kWText));
    base::MutexLock lock(mu);
    EXPECT_TRUE(joins.empty());
}

// Replaces the recorded join by the real wifi::Connect over a test radio, so the handshake and the
// saved network are covered along with the window.
TEST_F(Wifi, AJoinThroughTheConnectionManagerAndItsTestRadio) {
    wifi::testing::radioFixture radio;
    radio.interfaces({{3, "lo"}});
    // The s suffix keeps the zero bytes of the BSSID; a plain literal would be cut at the first of
    // them.
    radio.scan({{"\x02\x00\x00\x00\x00\x01"s, "home", wifi::testing::kPSK, -4000}});
    radio.acks(2);
    // The window takes its interface from this list and the radio knows only "lo", so the names
    // must match.
    ifaces = {iface("lo", kStation)};
    {
        base::MutexLock lock(mu);
        scripted.push_back({net("home", -40)});
    }
    scanGate.Cancel();
    app = std::make_shared<wifiApp>([&] {
        wifiEnv e = env();
        // The replacement does not pass joinGate, so that gate can stay closed; the one for DHCP
        // still holds the second step.
        e.connect = [&radio](std::string_view ifname, std::string_view ssid, std::string_view pass,
                             base::Duration budget) {
            return wifi::Connect(ifname, ssid, pass, budget, radio.p);
        };
        return e;
    }());
    window = wifiWindow(app);
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    draw();  // rows can be picked once drawn
    window->OnClick(50, 85);
    // The codes spell "correct horse", 57 being the space. Each press is followed by its release,
    // as on a real keyboard.
    for (uint16_t code : {46, 24, 19, 19, 18, 46, 20, 57, 35, 24, 19, 31, 18}) {
        window->OnKey(key(code));
        window->OnKey(key(code, 0));
    }
    {
        base::MutexLock lock(app->mu);
        ASSERT_EQ(app->pass, "correct horse");
    }
    window->OnKey(key(kEnter));
    // DHCP is held at its gate, so this state between the two steps lasts until the test opens it.
    ASSERT_TRUE(eventually(
        *app, [&](const wifiApp::view& v) { return v.status == "Đã kết nối home — xin IP..."; }));
    EXPECT_EQ(status(), "Đã kết nối home — xin IP...");
    dhcpGate.Cancel();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    EXPECT_EQ(status(), "Đã kết nối home");
    {
        base::MutexLock lock(app->mu);
        EXPECT_EQ(app->pass, "");  // joined: the passphrase is not kept
        // The fixture's own link stays empty, so the app must have filled these in after DHCP.
        EXPECT_EQ(app->link.IPv4, "10.0.0.9");
        EXPECT_EQ(app->link.Gateway, "10.0.0.1");
    }
    {
        base::MutexLock lock(mu);
        EXPECT_EQ(dhcp, std::vector<std::string>{"lo"});
    }
    ASSERT_EQ(radio.handshakes.size(), 1u);
    // What the manager keeps for the rejoin at boot: the derived key, not the passphrase.
    auto saved = base::ReadFile(radio.p.savedFile);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->find("horse"), std::string::npos);
    // Shows that the file really was written: an empty one would pass the check above as well.
    EXPECT_NE(saved->find("\"ssid\":\"home\""), std::string::npos);
    draw();
    EXPECT_TRUE(out.Shows(14, kH - 14, "Đã kết nối home", kWGood));
}

TEST_F(Wifi, FailuresOfTheJoinAndOfDHCP) {
    const struct {
        std::string name;
        std::optional<std::string> joinError, dhcpError;
        std::string want;
        // After a failed join the passphrase stays for another try. Once the join has worked it is
        // cleared, even if DHCP then fails.
        bool passKept;
    } cases[] = {
        {"no access point", "no BSS answering \"home\"", std::nullopt,
         "Lỗi: no BSS answering \"home\"", true},
        {"dhcp", std::nullopt, "dhcp: no offer on lo within 10s",
         "Kết nối OK, DHCP thất bại: dhcp: no offer on lo within 10s", false},
    };
    joinGate.Cancel();
    dhcpGate.Cancel();
    scanGate.Cancel();
    for (const auto& c : cases) {
        // Set while no app is running: the last round's tasks and watcher have ended.
        joinError = c.joinError;
        dhcpError = c.dhcpError;
        {
            base::MutexLock lock(mu);
            scripted.push_back({net("home", -40)});
        }
        openWindow();
        ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; })) << c.name;
        draw();  // rows can be picked once drawn
        window->OnClick(50, 85);
        window->OnKey(key(kA));
        window->OnClick(kW - 100, kH - 40);  // Connect
        ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; })) << c.name;
        EXPECT_EQ(status(), c.want) << c.name;
        {
            base::MutexLock lock(app->mu);
            EXPECT_EQ(app->pass, c.passKept ? "a" : "") << c.name;
            // A failure leaves the scanned networks in the list, so the user can pick again
            // without a new scan.
            EXPECT_EQ(app->nets.size(), 1u) << c.name;
        }
        draw();
        EXPECT_TRUE(out.Shows(14, kH - 14, c.want, kWBad)) << c.name;
        // Ends this round's tasks and watcher before the next one changes the errors and replaces
        // the app and window.
        window->OnClose();
        app->settle();
        app->joinWatcher();
    }
}

TEST_F(Wifi, AJoinNeedsRootOrTheOwner) {
    // A named caller that is neither root nor the owner, in place of the default one that may
    // join.
    who = svc::CallerID{"guest", false};
    {
        base::MutexLock lock(mu);
        scripted.push_back({net("home", -40)});
    }
    scanGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    draw();  // rows can be picked once drawn
    window->OnClick(50, 85);
    window->OnKey(key(kA));
    window->OnKey(key(kEnter));
    // The rights are a service call, asked on the join's task before anything is joined.
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    EXPECT_EQ(status(), "Lỗi: " + std::string(svc::kNotRootOrOwner));
    base::MutexLock lock(mu);
    // The refusal came before connect was called, so no passphrase was handed on.
    EXPECT_TRUE(joins.empty());
}

// With nobody logged in on the screen, a join asks for a login in the window; the login is
// the screen's, made the desktop's way, and the rights check then decides for it.
TEST_F(Wifi, WithNobodyLoggedInAJoinAsksForALogin) {
    const struct {
        const char* name;
        std::string typed;
        bool escape;
        std::string status;  // afterwards; empty: as before the join was asked for
        size_t joins;
        std::string account;        // logged in on the screen afterwards
        std::string promptMessage;  // the prompt still open, saying this; empty: closed
    } cases[] = {
        {"the owner", "ann\npw-ann\n", false, "Đã kết nối home", 1, "ann", ""},
        {"a wrong password", "ann\nnope\n", false, "", 0, "", "login incorrect"},
        {"given up", "ann\npw-a", true, "", 0, "", ""},
        {"another account", "bob\npw-bob\n", false, "Lỗi: " + std::string(svc::kNotRootOrOwner), 0,
         "bob", ""},
    };
    scanGate.Cancel();
    joinGate.Cancel();
    dhcpGate.Cancel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From the second round on, the previous app is wound down first, in the order the
        // fixture's destructor uses.
        if (window) {
            window->OnClose();
            app->close();
            app->settle();
            app->joinWatcher();
        }
        {
            base::MutexLock lock(mu);
            scripted.push_back({net("home", -40)});
            joins.clear();
        }
        // Made anew in each round, because the case before may have left ann or bob logged in on
        // the screen.
        const deskenv::testing::NobodyLoggedIn screen;
        wifiEnv e = env();
        // The real session and login functions replace the fixed `who`, so the rights check sees
        // the account that the prompt logged in.
        e.actingFor = sessionCaller;
        e.loggedIn = deskenv::ScreenLoggedIn;
        e.logIn = deskenv::LogInScreen;
        app = std::make_shared<wifiApp>(std::move(e));
        window = wifiWindow(app);
        ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
        const std::string before = status();
        draw();
        window->OnClick(50, 85);
        window->OnKey(key(kA));
        // With nobody logged in, Enter opens the prompt instead of joining, and the keys that
        // follow go to the prompt.
        window->OnKey(key(kEnter));
        draw();
        EXPECT_TRUE(out.Shows(51, 132, "Log in to join home", ui::TextColor));
        // The first newline ends the account name and the second sends the password. "ann\npw-a"
        // stops before that, and Escape closes the prompt.
        for (const input::Event& ev : ui::testing::Typing(c.typed)) window->OnKey(ev);
        if (c.escape) window->OnKey(key(1));
        // Some cases start no join and so have no status to wait for; settling the tasks works for
        // all of them.
        app->settle();
        EXPECT_EQ(status(), c.status.empty() ? before : c.status);
        {
            base::MutexLock lock(app->mu);
            EXPECT_EQ(app->login.IsOpen(), !c.promptMessage.empty());
            EXPECT_EQ(app->login.message(), c.promptMessage);
        }
        EXPECT_EQ(deskenv::ScreenAccount(), c.account);
        base::MutexLock lock(mu);
        // Bob's login succeeds, yet he is not the owner: the rights check still refuses him and
        // nothing is joined.
        EXPECT_EQ(joins.size(), c.joins);
    }
}

TEST_F(Wifi, ASlowJoinLeavesTheWindowResponsive) {
    {
        base::MutexLock lock(mu);
        scripted.push_back({net("home", -40)});
    }
    scanGate.Cancel();
    openWindow();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    draw();  // rows can be picked once drawn
    window->OnClick(50, 85);
    window->OnKey(key(kA));
    window->OnKey(key(kEnter));
    // Once recorded, the join is held at its gate, so everything up to joinGate.Cancel happens
    // while it runs.
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view&) {
        base::MutexLock lock(mu);
        return joins.size() == 1;
    }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(status(), "Đang kết nối home...");
    draw();
    EXPECT_EQ(out.At(16, kH - 50), kWButtonOff);
    EXPECT_EQ(out.At(kW - 150, kH - 50), kWButtonOff);
    window->OnClick(20, kH - 40);  // Scan does not start while joining
    window->OnKey(key(kEnter));    // nor a second join
    window->OnKey(key(kA));
    draw();
    // Far below the 20 s a held join may take: a handler that waited for the join would break this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    {
        base::MutexLock lock(mu);
        EXPECT_EQ(scans.size(), 1u);
        EXPECT_EQ(joins.size(), 1u);
        // The "a" typed during the join does not reach it; it runs with the passphrase as it was
        // at Enter.
        EXPECT_EQ(joins[0].pass, "a");
        EXPECT_EQ(joins[0].ssid, "home");
        EXPECT_EQ(joins[0].ifname, "wlan1");
    }
    // The window closes while the join still runs; the join ends on its own.
    window->OnClose();
    window.reset();
    // The gates open only after the window is destroyed, so the join must finish and write its
    // status without it.
    joinGate.Cancel();
    dhcpGate.Cancel();
    ASSERT_TRUE(eventually(*app, [&](const wifiApp::view& v) { return !v.busy; }));
    EXPECT_EQ(status(), "Đã kết nối home");
}

}  // namespace
}  // namespace zelko::settings::internal
