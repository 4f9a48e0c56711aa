/*
 * Shows a Wi-Fi window and does its network work on background tasks. One long-lived task polls
 * the current link, while a scan or a join runs as a one-off task, and the busy flag admits only
 * one of those at a time. Window handlers and tasks share their state under one mutex, which is
 * released during the slow network calls. Tasks hold the app weakly and take a strong reference
 * only while they work. Drawing records the row count and button areas that later clicks are
 * tested against.
 */
#include <string.h>

#include <utility>

#include "apps/settings/internal/settings_app.h"
#include "apps/settings/internal/wifi_app.h"
#include "apps/settings/settings.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/paint_list.h"
#include "net/netsvc/netstart.h"
#include "net/netsvc/nic.h"

namespace zelko::settings {

namespace internal {

namespace {

constexpr uint16_t kBackspace = 14, kEnter = 28, kLeftShift = 42, kRightShift = 54,
                   kKeypadEnter = 96;
// nl80211's interface type of a station (a client of an access point).
constexpr uint32_t kIfTypeStation = 2;

// Overwrites a secret before its memory goes back to the allocator.
void wipe(std::string& secret) {
    // Clearing alone would shorten the string but leave its bytes in memory, and a plain memset
    // here could be optimised away.
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// A figure the radio reported, or "—" when it reported none.
std::string measured(double v, std::string_view format) {
    return v == 0 ? std::string("\u2014") : base::Sprintf(format, v);
}

// The disabled look is only paint: click() makes its own test before it acts on a button.
void drawBtn(wm::Canvas& c, const rect& r, std::string_view text, WColor color, bool disabled) {
    c.FillRect(r.x, r.y, r.w, r.h, disabled ? kWButtonOff : color);
    c.Text(r.x + (r.w - 8 * static_cast<int>(text.size())) / 2, r.y + (r.h - 8) / 2, text,
           kWButtonText, 1);
}

}  // namespace

wifiEnv MachineWifiEnv() {
    // One platform object is shared by the three closures that capture it, so it lives as long as
    // any copy of them does.
    const auto p = std::make_shared<const wifi::Platform>(wifi::RealPlatform());
    wifiEnv env;
    env.gather = [p](std::string_view ifname, base::Duration budget) {
        return wifi::Gather(ifname, budget, *p);
    };
    env.connect = [p](std::string_view ifname, std::string_view ssid, std::string_view pass,
                      base::Duration budget) {
        return wifi::Connect(ifname, ssid, pass, budget, *p);
    };
    env.currentLink = [p](std::string_view ifname) { return wifi::CurrentLink(ifname, *p); };
    env.configureNIC = [](std::string_view ifname) { return netsvc::ConfigureNICByName(ifname); };
    env.ipv4 = [](std::string_view ifname) { return netsvc::InterfaceIPv4(ifname); };
    env.gateway = [](std::string_view ifname) { return netsvc::DefaultGateway(ifname); };
    env.actingFor = sessionCaller;
    env.loggedIn = deskenv::ScreenLoggedIn;
    env.logIn = deskenv::LogInScreen;
    return env;
}

// Prefers the first station interface, then the first interface of whatever type. With an empty
// list it falls back to "wlan0", so the result is a usable name even when nothing was reported.
std::string stationIface(const std::vector<nl80211::Interface>& ifaces) {
    for (const nl80211::Interface& i : ifaces) {
        if (i.IfType == kIfTypeStation) return i.Name;
    }
    return ifaces.empty() ? "wlan0" : ifaces[0].Name;
}

// Colours are derived from the status text itself, so rewording a status elsewhere can change its
// colour. Failures are tested first: "Kết nối OK, DHCP thất bại: ..." comes out bad, while "Quét
// xong: 5 mạng" comes out good and "Đang quét..." dim.
WColor statusColor(std::string_view status) {
    if (startsWith(status, "Lỗi") || contains(status, "thất bại")) return kWBad;
    if (contains(status, "Đã kết nối") || contains(status, "xong")) return kWGood;
    return kWDim;
}

wifiApp::wifiApp(wifiEnv env) : env_(std::move(env)) {
    // Room for any passphrase typed by hand, so that growing it leaves no copies behind in
    // freed memory.
    pass.reserve(256);
}

wifiApp::~wifiApp() {
    std::vector<base::Task> all;
    {
        // The tasks are moved out under the lock and handed over after it is released, since a
        // task may itself be waiting for mu.
        base::MutexLock lock(mu);
        all = std::move(jobs_);
        wipe(pass);
    }
    all.push_back(std::move(watcher_));
    // The last owner may be one of these tasks: the process's reaper joins them.
    base::Retire(std::move(all));
}

// Needs the object to be owned by a shared_ptr already, because the tasks find it through
// weak_from_this(); it therefore can't be called from the constructor.
void wifiApp::open() {
    std::weak_ptr<wifiApp> weak = weak_from_this();
    // The watcher holds the window's state only while it reads the link, so a window dropped
    // without being closed is still freed (and its tasks with it).
    auto watcher = base::Task::Start("wifi-watch", [weak](base::CancelToken& stop) {
        std::string name;
        if (auto self = weak.lock()) {
            name = self->ensureIface();
        } else {
            return;
        }
        while (!stop.IsCanceled()) {
            base::Duration every;
            {
                // This inner block drops the strong reference before the wait below. The interval
                // is copied out first because the app may be gone by then.
                auto self = weak.lock();
                if (!self) return;
                self->watchOnce(name);
                every = self->env_.watchEvery;
            }
            // A stop request ends the wait early, so closing doesn't have to sit out the interval.
            if (stop.WaitFor(every)) return;
        }
    });
    if (watcher.ok()) watcher_ = std::move(watcher).release_value();
    startScan();
}

// Only asks the watcher to stop and doesn't wait for it. A scan or join already under way ignores
// its cancel token and runs on to its end.
void wifiApp::close() {
    watcher_.RequestStop();
}

wifiApp::view wifiApp::View() const {
    base::MutexLock lock(mu);
    return view{ifname, status, pass, busy, sel, rowN, nets.size(), link};
}

// Waits for the scans and joins started so far, but not for the watcher. The joins happen outside
// the lock because those tasks need mu to finish.
void wifiApp::settle() {
    std::vector<base::Task> running;
    {
        base::MutexLock lock(mu);
        running = std::move(jobs_);
    }
    for (base::Task& t : running) t.Join();
}

// The lookup runs without the lock, so the watcher and the first scan may both perform it. The
// second check below makes the first stored name win, and both callers get that one.
std::string wifiApp::ensureIface() {
    {
        base::MutexLock lock(mu);
        if (!ifname.empty()) return ifname;
    }
    // The interfaces the connection manager reports; no scan.
    const std::string found = stationIface(env_.gather("", base::Duration{0}).Interfaces);
    base::MutexLock lock(mu);
    if (ifname.empty()) ifname = found;
    return ifname;
}

void wifiApp::watchOnce(const std::string& name) {
    wifi::Link now = env_.currentLink(name);
    base::MutexLock lock(mu);
    link = std::move(now);
    // While a scan or join runs, the status line belongs to that task and only the link is
    // refreshed.
    if (!busy) {
        if (!link.IPv4.empty()) {
            // Without an address, only an empty status or a stale "Đã kết nối" is replaced, so an
            // error or a scan result stays readable across polls.
            status = "Đã kết nối · " + link.IPv4;
        } else if (status.empty() || startsWith(status, "Đã kết nối")) {
            status = "Chưa kết nối";
        }
    }
}

// The caller holds mu and has already set busy. If the task can't start, its body will never clear
// busy, so that is undone here and the error shown. Finished tasks are dropped first to keep the
// list from growing.
void wifiApp::spawn(std::string name, base::Task::Body body) {
    std::erase_if(jobs_, [](const base::Task& t) { return t.Done(); });
    auto task = base::Task::Start(std::move(name), std::move(body));
    if (!task.ok()) {
        busy = false;
        status = "Lỗi: " + task.error().Message();
        return;
    }
    jobs_.push_back(std::move(task).release_value());
}

void wifiApp::startScan() {
    base::MutexLock lock(mu);
    if (busy) return;
    busy = true;
    status = "Đang quét...";
    std::weak_ptr<wifiApp> weak = weak_from_this();
    spawn("wifi-scan", [weak](base::CancelToken&) {
        auto self = weak.lock();
        if (!self) return;
        const std::string name = self->ensureIface();
        wifi::Connectivity snap = self->env_.gather(name, self->env_.scanBudget);
        // Declared after self, so it is destroyed first: the mutex is released before the last
        // reference to its owner can go.
        base::MutexLock lock(self->mu);
        self->busy = false;
        self->nets = std::move(snap.Networks);
        self->link = std::move(snap.Link);
        // The selection is an index into the list just replaced. With row 5 selected and only 3
        // networks found, it becomes -1, meaning none.
        if (self->sel >= static_cast<int>(self->nets.size())) self->sel = -1;
        self->status = base::Sprintf("Quét xong: %d mạng", self->nets.size());
    });
}

void wifiApp::startConnect() {
    base::MutexLock lock(mu);
    startConnectLocked();
}

// The caller holds mu. Without a typed login this is a request from the button or Enter; with one
// it is the second pass, after the prompt has been filled in.
void wifiApp::startConnectLocked(std::optional<ui::LoginPrompt::Login> typed) {
    if (busy || sel < 0 || sel >= static_cast<int>(nets.size())) {
        if (typed) login.Refused("the network is no longer selected");
        return;
    }
    const std::string ssid = nets[sel].SSID;
    // Opening the prompt leaves busy unset and starts no task. key() calls back with the typed
    // login once the prompt yields one.
    if (!typed && env_.loggedIn && !env_.loggedIn()) {
        login.Open("join " + (ssid.empty() ? std::string("(hidden)") : ssid));
        return;
    }
    // Kept so that a refused login can put back the status it interrupted.
    const std::string before = status;
    const std::string name = ifname.empty() ? "wlan0" : ifname;
    // The task's copy lives only until the join returns; it is wiped then.
    auto secret = std::make_shared<std::string>(pass);
    busy = true;
    status = "Đang kết nối " + ssid + "...";
    std::weak_ptr<wifiApp> weak = weak_from_this();
    spawn("wifi-join", [weak, ssid, name, secret, typed, before](base::CancelToken&) {
        auto self = weak.lock();
        if (!self) {
            wipe(*secret);
            return;
        }
        if (typed) {
            // The login comes first, on this task: its refusal changes nothing.
            base::Result<void> made = self->env_.logIn
                                          ? self->env_.logIn(typed->user, typed->password)
                                          : base::Error::New("desktop: no login wired");
            base::MutexLock lock(self->mu);
            if (!made.ok()) {
                wipe(*secret);
                self->busy = false;
                self->status = before;
                self->login.Refused(made.error().Message());
                return;
            }
            self->login.Close();
        }
        // Joining changes the machine's network: the same rule as the shell's changes, asked
        // here because the answer is a service call.
        if (!self->env_.actingFor().mayChangeMachine()) {
            wipe(*secret);
            base::MutexLock lock(self->mu);
            self->busy = false;
            self->status = "Lỗi: " + std::string(svc::kNotRootOrOwner);
            return;
        }
        // A failed join leaves the window's own passphrase in place, so it can be corrected and
        // retried.
        auto joined = self->env_.connect(name, ssid, *secret, self->env_.joinBudget);
        wipe(*secret);
        if (!joined.ok()) {
            base::MutexLock lock(self->mu);
            self->busy = false;
            self->status = "Lỗi: " + joined.error().Message();
            return;
        }
        {
            base::MutexLock lock(self->mu);
            // Joined: the passphrase has done its work and is not kept.
            wipe(self->pass);
            self->status = "Đã kết nối " + ssid + " — xin IP...";
        }
        // The join has already succeeded, so a DHCP failure is reported as its own case and the
        // address and gateway are read either way.
        auto dhcp = self->env_.configureNIC(name);
        const std::string ip = self->env_.ipv4(name), gw = self->env_.gateway(name);
        base::MutexLock lock(self->mu);
        self->busy = false;
        self->link.IPv4 = ip;
        self->link.Gateway = gw;
        self->status = dhcp.ok() ? "Đã kết nối " + ssid
                                 : "Kết nối OK, DHCP thất bại: " + dhcp.error().Message();
    });
}

void wifiApp::draw(wm::Canvas& c) {
    base::MutexLock lock(mu);
    c.Fill(kWBg);
    c.Text(14, 12, "Wi-Fi", kWText, 3);
    if (!link.SSID.empty()) {
        std::string line = "● " + link.SSID;
        if (link.SignalDBm != 0) line += base::Sprintf("   %d dBm", link.SignalDBm);
        c.Text(14, 44, line, kWGood, 1);
    } else {
        c.Text(14, 44, "○ chưa kết nối", kWDim, 1);
    }
    std::string info = "iface " + ifname;
    if (!link.IPv4.empty()) info += "   IP " + link.IPv4;
    if (!link.PHYMode.empty())
        info += "   " + measured(link.TxMbps, "%.0f") + " Mbps " + link.PHYMode;
    if (!link.Country.empty()) info += "   " + link.Country;
    c.Text(14, 60, info, kWDim, 1);

    // Counts the rows actually drawn, which is the limit click() uses. Rows stop 96 pixels above
    // the bottom to leave room for the passphrase box and buttons: on a canvas 380 high, a row
    // must end by 284.
    rowN = 0;
    for (size_t i = 0; i < nets.size(); ++i) {
        const int f = rowTop + rowH * static_cast<int>(i);
        if (f + rowH > c.H - 96) break;
        ++rowN;
        const nl80211::Network& n = nets[i];
        if (static_cast<int>(i) == sel) c.FillRect(6, f - 2, c.W - 12, 22, kWSelRow);
        // The empty check keeps hidden networks, whose name is also empty, from being marked as
        // current when there is no link.
        const bool current = !link.SSID.empty() && n.SSID == link.SSID;
        if (current) c.Text(4, f + 2, "●", kWGood, 1);
        c.Text(14, f + 2, n.SSID.empty() ? "(hidden)" : n.SSID, current ? kWGood : kWText, 1);
        if (const std::string sec = n.Security(); sec != "Open")
            c.Text(c.W - 210, f + 2, "• " + sec, kWSecurity, 1);
        c.Text(c.W - 70, f + 2, measured(n.Signal, "%.0f dBm"), kWDim, 1);
    }
    if (nets.empty()) {
        std::string_view empty = busy                 ? "(đang quét…)"
                                 : !link.IPv4.empty() ? "(đang kết nối — quét để xem mạng khác)"
                                                      : "(chưa có mạng — nhấn Scan)";
        c.Text(14, 84, empty, kWDim, 1);
    }
    c.Text(14, c.H - 86, "Mật khẩu:", kWDim, 1);
    c.FillRect(90, c.H - 90, c.W - 104, 20, kWPassBox);
    // Never the passphrase itself: one mark per character.
    c.Text(96, c.H - 86, std::string(base::utf8::RuneCount(pass), '*'), kWText, 1);
    // Stored for click(), which tests against the areas of the latest draw.
    scanBtn = rect{14, c.H - 52, 120, 34};
    connBtn = rect{c.W - 154, c.H - 52, 140, 34};
    drawBtn(c, scanBtn, "Scan", kWButton, busy);
    drawBtn(c, connBtn, sel == -1 ? "Chọn mạng" : "Connect", kWButton, busy || sel == -1);
    c.Text(14, c.H - 14, status, statusColor(status), 1);
    // Painted last so that the prompt lies over the rest of the window.
    wm::Paint(c, login.Layout(c.W, c.H));
}

// startScan() takes mu itself, so a scan is only noted inside the block and started once the lock
// is released. startConnectLocked() expects the lock and is called within it.
void wifiApp::click(int x, int y) {
    bool scan = false;
    {
        base::MutexLock lock(mu);
        if (login.IsOpen()) return;  // the prompt takes keys only
        if (scanBtn.hit(x, y) && !busy) {
            scan = true;
        } else if (connBtn.hit(x, y) && !busy && sel != -1) {
            startConnectLocked();
        } else if (y >= rowTop - 2) {
            // A disabled button's area falls through to here; no row is drawn under it.
            const int row = (y - rowTop + 2) / rowH;
            if (row < rowN) sel = row;
        }
    }
    if (scan) startScan();
}

void wifiApp::key(const input::Event& e) {
    if (e.Type != input::kEvKey) return;
    base::MutexLock lock(mu);
    if (login.IsOpen()) {
        // Every key is the prompt's while it is open.
        if (std::optional<ui::LoginPrompt::Login> typed = login.Key(e))
            startConnectLocked(std::move(typed));
        return;
    }
    if (e.Code == kLeftShift || e.Code == kRightShift) {
        // Value 1 is a press, 0 a release and 2 an auto-repeat; a repeat leaves the shift state as
        // it was.
        if (e.Value != 2) shift = e.Value == 1;
        return;
    }
    // Other keys act on the press alone, so holding one down types or deletes a single character.
    if (e.Value != 1) return;
    if (e.Code == kBackspace) {
        // Steps back over UTF-8 continuation bytes to remove one whole character. For "aé" (61 C3
        // A9) n goes from 3 to 2, the last two bytes are zeroed and the size becomes 1. Zeroing
        // comes before the resize, which would leave the old bytes in the buffer. An empty
        // passphrase is left alone.
        size_t n = pass.size();
        while (n > 0 && (static_cast<unsigned char>(pass[n - 1]) & 0xc0) == 0x80) --n;
        if (n > 0) {
            ::explicit_bzero(pass.data() + n - 1, pass.size() - n + 1);
            pass.resize(n - 1);
        }
        return;
    }
    if (e.Code == kEnter || e.Code == kKeypadEnter) {
        startConnectLocked();
        return;
    }
    const auto [r, ok] = input::Rune(e.Code, shift);
    if (ok) base::utf8::AppendRune(pass, r);
}

// Each handler holds a shared reference, so the app lives at least as long as the window's
// callbacks.
std::unique_ptr<wm::Window> wifiWindow(std::shared_ptr<wifiApp> app) {
    auto w = std::make_unique<wm::Window>();
    w->X = 200;
    w->Y = 110;
    w->W = 440;
    w->H = 380;
    w->Title = "Wi-Fi";
    w->Animated = true;
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    w->OnKey = [app](const input::Event& e) { app->key(e); };
    w->OnClose = [app] { app->close(); };
    app->open();
    return w;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewWifi() {
    return internal::wifiWindow(std::make_shared<internal::wifiApp>(internal::MachineWifiEnv()));
}

}  // namespace zelko::settings
