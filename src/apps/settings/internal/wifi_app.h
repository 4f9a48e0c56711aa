#pragma once

// The Wi-Fi window's state and its parts, for the window's constructor and its tests.
//
// Every field of wifiApp is guarded by mu; the slow calls (the interface lookup, reading the
// link, scanning, joining, DHCP) run on tasks without it and store their results under it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "desktop/ui/login_prompt.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"
#include "net/wifiblue/nl80211/nl80211.h"
#include "net/wifiblue/ui/wifi.h"

namespace zelko::settings::internal {

using WColor = framebuffer::Color;

inline constexpr WColor kWBg = 0xff121820;
inline constexpr WColor kWText = 0xffe7eef6;
inline constexpr WColor kWDim = 0xff7a8a9a;
inline constexpr WColor kWSelRow = 0xff1f3a5e;
inline constexpr WColor kWButton = 0xff2f7de0;
inline constexpr WColor kWButtonOff = 0xff3a4a5e;
inline constexpr WColor kWButtonText = 0xffffffff;
inline constexpr WColor kWSecurity = 0xffc8a84a;
inline constexpr WColor kWGood = 0xff5ad07a;
inline constexpr WColor kWBad = 0xffff6b6b;
inline constexpr WColor kWPassBox = 0xff0b1016;

// What the window reaches of the connection manager and the network configuration; tests
// replace each part.
struct wifiEnv {
    std::function<wifi::Connectivity(std::string_view ifname, base::Duration scanBudget)> gather;
    std::function<base::Result<void>(std::string_view ifname, std::string_view ssid,
                                     std::string_view pass, base::Duration budget)>
        connect;
    std::function<wifi::Link(std::string_view ifname)> currentLink;
    std::function<base::Result<std::string>(std::string_view ifname)> configureNIC;
    std::function<std::string(std::string_view ifname)> ipv4, gateway;
    std::function<svc::CallerID()> actingFor;
    // Whether someone is logged in on the screen: with nobody, a join asks for a login in the
    // window first. Not set: nobody is asked.
    std::function<bool()> loggedIn;
    // Logs someone in on the screen; asked on the join's task.
    std::function<base::Result<void>(std::string_view user, std::string_view password)> logIn;
    base::Duration watchEvery = std::chrono::seconds(2);
    base::Duration scanBudget = std::chrono::seconds(15);
    base::Duration joinBudget = std::chrono::seconds(30);
};
// The machine's.
wifiEnv MachineWifiEnv();

struct rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool hit(int px, int py) const { return x <= px && px < x + w && y <= py && py < y + h; }
};

// The status line's colour for its text.
WColor statusColor(std::string_view status);

// The interface the window scans and joins with, among the wireless interfaces the connection
// manager reports: the first in station mode (a radio that serves an access point or
// monitors cannot join a network), else the first reported, else "wlan0".
std::string stationIface(const std::vector<nl80211::Interface>& ifaces);

class wifiApp : public std::enable_shared_from_this<wifiApp> {
  public:
    explicit wifiApp(wifiEnv env);
    ~wifiApp();
    wifiApp(const wifiApp&) = delete;
    wifiApp& operator=(const wifiApp&) = delete;

    // Starts the link watcher and the first scan; called once, after construction.
    void open();
    // Ends the watcher (the window closed); scans and joins run to their end.
    void close();

    void draw(wm::Canvas& c) EXCLUDES(mu);
    void click(int x, int y) EXCLUDES(mu);
    void key(const input::Event& e) EXCLUDES(mu);
    void startScan() EXCLUDES(mu);
    void startConnect() EXCLUDES(mu);

    mutable base::Mutex mu;
    std::string ifname GUARDED_BY(mu);
    std::vector<nl80211::Network> nets GUARDED_BY(mu);
    int sel GUARDED_BY(mu) = -1;
    std::string pass GUARDED_BY(mu);
    std::string status GUARDED_BY(mu) = "Đang đọc trạng thái…";
    bool busy GUARDED_BY(mu) = false;
    bool shift GUARDED_BY(mu) = false;
    wifi::Link link GUARDED_BY(mu);
    int rowTop GUARDED_BY(mu) = 82, rowH GUARDED_BY(mu) = 22, rowN GUARDED_BY(mu) = 0;
    rect scanBtn GUARDED_BY(mu), connBtn GUARDED_BY(mu);
    // The login asked for before a join, while nobody is logged in on the screen.
    ui::LoginPrompt login GUARDED_BY(mu);

    // A copy of the state, taken under the lock (tests).
    struct view {
        std::string ifname, status, pass;
        bool busy = false;
        int sel = -1, rowN = 0;
        size_t nets = 0;
        wifi::Link link;
    };
    view View() const EXCLUDES(mu);

    // Waits for every scan and join started so far (tests).
    void settle() EXCLUDES(mu);
    // Waits for the watcher to end after close (tests).
    void joinWatcher() { watcher_.Join(); }

  private:
    // One look at the link of `name`, into the record.
    void watchOnce(const std::string& name) EXCLUDES(mu);
    // The interface, looked up on the first task that needs it.
    std::string ensureIface() EXCLUDES(mu);
    // Joins the selected network on a task, after `typed` when a login was typed; with
    // nobody logged in on the screen and no login, asks for one instead.
    void startConnectLocked(std::optional<ui::LoginPrompt::Login> typed = std::nullopt)
        REQUIRES(mu);
    void spawn(std::string name, base::Task::Body body) REQUIRES(mu);

    const wifiEnv env_;
    base::Task watcher_;
    std::vector<base::Task> jobs_ GUARDED_BY(mu);
};

// The window over `app`, whose watcher and first scan it starts.
std::unique_ptr<wm::Window> wifiWindow(std::shared_ptr<wifiApp> app);

}  // namespace zelko::settings::internal
