#pragma once

// The Settings window's state and its parts, for the window's constructor and its tests.
//
// Lock order: a window callback holds the window's application lock; inbox::mu is taken
// under it and never the other way round, and nothing blocks while holding inbox::mu.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "desktop/ui/login_prompt.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "net/proxy/proxy.h"

namespace zelko::settings::internal {

using Color = framebuffer::Color;
using Clock = std::chrono::steady_clock;

// The window's colours.
inline constexpr Color kBg = 0xff121820;
inline constexpr Color kText = 0xffe7eef6;
inline constexpr Color kDim = 0xff7a8a9a;
inline constexpr Color kDefaultAccent = 0xff4f9dff;
inline constexpr Color kGreen = 0xff54d07e;
inline constexpr Color kMsg = 0xffe09a3e;
inline constexpr Color kLine = 0xff1a2430;
inline constexpr Color kSelRow = 0xff1a2e48;
inline constexpr Color kFooter = 0xff0c1016;
inline constexpr Color kFormPanel = 0xff0e151e;
inline constexpr Color kFocusField = 0xff1f3044;

// What the window shows while a proxy change is on its way.
inline constexpr std::string_view kPending = "…";

// The xterm 256-colour palette, as framebuffer colours; built once.
const std::array<Color, 256>& Palette();

// A short size text: "1023B", "1.0K", "1.0M", "1.0G".
std::string fmtBytesShort(int64_t n);

// Who the Settings and Wi-Fi windows make their changes to the machine for: the login on the
// screen, root or the owner as the service host says (deskenv::MayChangeMachine), when
// someone logged in; else nobody (svc::NoLogin), whom every change is refused.
svc::CallerID sessionCaller();

// What the window reaches outside itself; tests replace each part.
struct settingsEnv {
    std::function<std::shared_ptr<svc::Caller>()> caller;  // null result: no service caller
    std::function<const framebuffer::FB*()> screen;        // null result: no framebuffer
    std::function<int()> loadScale;
    std::function<base::Result<void>(int)> saveScale;
    std::function<svc::CallerID()> actingFor;
    // Whether someone is logged in on the screen: with nobody, a change of the machine asks
    // for a login in the window first. Not set: nobody is asked.
    std::function<bool()> loggedIn;
    // Logs someone in on the screen; asked on the task that makes the change.
    std::function<base::Result<void>(std::string_view user, std::string_view password)> logIn;
    std::function<void(Color)> setWMAccent;
    std::function<std::string()> hostName, primaryIPv4, uptime, mem;
    std::function<Clock::time_point()> now;
};
// The real desktop's.
settingsEnv DesktopEnv();

// What the proxy tasks hand back to the window, under its own lock.
struct inbox {
    base::Mutex mu;
    std::optional<std::vector<proxy::RuleStats>> listed GUARDED_BY(mu);
    // The outcome of the last change: its error, or its success text.
    struct change {
        bool add = false;
        std::string id;
        std::optional<std::string> err;
        // The login typed for it: refused (why, and nothing was changed) or made.
        std::optional<std::string> loginErr;
        bool loggedIn = false;
    };
    std::optional<change> changed GUARDED_BY(mu);
    bool listing GUARDED_BY(mu) = false;
    bool changing GUARDED_BY(mu) = false;
    // Something landed that the next draw shows; read by NeedsRedraw without any lock.
    std::atomic<bool> news{false};
};

class settingsApp {
  public:
    explicit settingsApp(settingsEnv env);
    ~settingsApp();
    settingsApp(const settingsApp&) = delete;
    settingsApp& operator=(const settingsApp&) = delete;

    void draw(wm::Canvas& c);
    void key(const input::Event& e);
    // Esc has the proxy rule form to close.
    bool wantsEscape();
    void click(int x, int y);
    // Whether a periodic repaint would show something new: a task's result, or the Proxy
    // tab's counters being due. Safe without the application lock.
    bool needsRedraw() const;

    void applyAccent(int i);
    void setScale(int s);
    void refreshProxy();
    void proxyDelete();
    void proxyFormSubmit();

    // The state, fields as the window keeps them.
    int tab = 0;
    int accentSel = 75;
    int proxySel = 0;
    std::vector<proxy::RuleStats> proxyRules;
    Clock::time_point lastFetch{};
    std::string proxyMsg;
    bool addForm = false;
    std::array<std::string, 4> formFields{"", "", "", "tcp"};
    int formFocus = 0;
    std::string formMsg;
    std::string displayMsg;
    bool shift = false, capsLock = false;
    Color accent = kDefaultAccent;
    // The login asked for before the change that waits for it (add or remove pendingRule).
    ui::LoginPrompt login;
    bool pendingAdd = false;
    proxy::Rule pendingRule;

    // Waits until no proxy task runs and takes what they left (tests).
    void settle();

  private:
    void drawTabBar(wm::Canvas& c);
    void drawSystem(wm::Canvas& c);
    void drawDisplay(wm::Canvas& c);
    void drawProxy(wm::Canvas& c);
    void drawProxyForm(wm::Canvas& c);
    void keySystem(const input::Event& e);
    void keyDisplay(const input::Event& e);
    void keyProxy(const input::Event& e);
    void keyProxyForm(const input::Event& e);
    void clickSystem(int x, int y);
    void clickDisplay(int x, int y);
    // Moves what the tasks left into the window's state.
    void collect();
    // Makes the change on a task, after `login` when one was typed; with nobody logged in on
    // the screen and no login, asks for one instead.
    void startChange(bool add, proxy::Rule rule,
                     std::optional<ui::LoginPrompt::Login> login = std::nullopt);

    settingsEnv env_;
    std::shared_ptr<inbox> inbox_ = std::make_shared<inbox>();
    std::atomic<int> tabNow_{0};
    std::atomic<int64_t> lastFetchNs_{0};
    std::vector<base::Task> tasks_;
};

}  // namespace zelko::settings::internal
