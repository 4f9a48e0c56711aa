/*
 * Draws the Settings window's System, Display and Proxy tabs and turns keys and clicks into
 * changes of accent, UI scale and proxy rules. Its outside facts and effects go through the
 * functions in settingsEnv, which DesktopEnv() fills for the desktop. Proxy listings and changes
 * run on tasks that hold a shared inbox and not the app: a task stores its answer under the
 * inbox's lock and raises news, needsRedraw() sees that, and collect() applies the answer at the
 * next draw, key or click. So the app's plain fields are changed by the drawing and input code
 * alone. Only one listing and one change are under way at a time, each guarded by a flag in the
 * inbox.
 */
#include "apps/settings/settings.h"

#include <string.h>
#include <unistd.h>

#include <utility>

#include "apps/radere/radere.h"
#include "apps/settings/internal/settings_app.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "core/svc/proxyd/client.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/paint_list.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/surface.h"
#include "graphics/draw/text.h"
#include "net/netsvc/netstart.h"

namespace zelko::settings {

namespace internal {

// The account a change is made for when someone logged in on the screen: the service host
// says whether that login is root or the machine's owner.
constexpr std::string_view kScreenLogin = "desktop-login";

// Who a change is made for: the login on the screen when there is one, by the service
// host's word on it; else nobody (a desktop nobody logged in to is not the system's, and its
// changes wait for a login). A service call: asked on the tasks that make the changes, never
// in a key callback.
svc::CallerID sessionCaller() {
    // This test comes first, so the question about rights is put only when there is a session to
    // ask about.
    if (deskenv::ShellSession().empty()) return svc::NoLogin();
    return svc::CallerID{std::string(kScreenLogin), deskenv::MayChangeMachine()};
}

}  // namespace internal

namespace internal {

namespace {

// Linux input key codes, which name places on the keyboard and not characters. Letters are matched
// after input::RuneWithCaps() has applied Shift and Caps Lock.
constexpr uint16_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kLeftShift = 42,
                   kRightShift = 54, kCapsLock = 58, kKeypadEnter = 96, kUp = 103, kLeft = 105,
                   kRight = 106, kDown = 108;
// The drawing, key and click code for the scales loops over exactly three entries and has a button
// place for each, so another scale means changing those bounds too.
constexpr int kScales[] = {1, 2, 3};
// Shared by drawTabBar() and click(). A box is 86 wide in a step of 90, and a click in the 4
// pixels between boxes counts for the tab on their left.
constexpr int kTabX = 12, kTabStep = 90;
// Used twice on purpose: refreshProxy() starts no listing sooner than this, and needsRedraw() asks
// for a frame once it has passed.
constexpr auto kListEvery = std::chrono::seconds(2);

// Builds the 256 xterm colours as opaque ARGB: 16 system colours, a 6×6×6 colour cube from entry
// 16, and 24 greys from entry 232. Entry 75 is 16 + 36·1 + 6·3 + 5, so its levels are 95, 175 and
// 255: 0xff5fafff.
std::array<Color, 256> buildPalette() {
    static constexpr uint32_t kSystem[16] = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
        0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};
    static constexpr uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    std::array<Color, 256> p{};
    for (int i = 0; i < 16; ++i) p[i] = 0xff000000u | kSystem[i];
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p[16 + 36 * r + 6 * g + b] =
                    0xff000000u | kLevels[r] << 16 | kLevels[g] << 8 | kLevels[b];
    // The greys run from 8 to 8 + 10·23 = 238, so entry 255 is 0xffeeeeee and not full white.
    for (int k = 0; k < 24; ++k) {
        const uint32_t v = 8 + 10 * static_cast<uint32_t>(k);
        p[232 + k] = 0xff000000u | v << 16 | v << 8 | v;
    }
    return p;
}

// Takes both a press (1) and the repeats of a held key (2), so a held arrow keeps moving; a
// release (0) is dropped.
bool pressed(const input::Event& e) {
    return e.Type == input::kEvKey && e.Value != 0;
}

std::string hostName() {
    // The buffer is zeroed and its last byte is kept out of the call, so a name cut to fit still
    // ends in a zero.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

// Removes the last character (code point) of a UTF-8 text.
void dropLastRune(std::string& s) {
    // Walks back over continuation bytes (10xxxxxx) to stand just after the character's first
    // byte, which the resize then drops too. For "é" (c3 a9) n goes from 2 to 1 and the text
    // becomes empty.
    size_t n = s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n - 1]) & 0xc0) == 0x80) --n;
    // n is unsigned: without the test, an empty text would ask for a huge size.
    s.resize(n > 0 ? n - 1 : 0);
}

}  // namespace

const std::array<Color, 256>& Palette() {
    // Built at the first call and kept until the program ends, so the reference may be held.
    static const std::array<Color, 256> palette = buildPalette();
    return palette;
}

// Picks the unit before rounding, so 1048575 bytes print as "1024.0K" and not "1.0M". There is no
// unit above G: 5 TiB is "5120.0G".
std::string fmtBytesShort(int64_t n) {
    constexpr int64_t kK = 1024, kM = kK * 1024, kG = kM * 1024;
    if (n >= kG) return base::Sprintf("%.1fG", static_cast<double>(n) / kG);
    if (n >= kM) return base::Sprintf("%.1fM", static_cast<double>(n) / kM);
    if (n < kK) return base::Sprintf("%dB", n);
    return base::Sprintf("%.1fK", static_cast<double>(n) / kK);
}

// The functions look the desktop's state up when they are called and not when the window opens, so
// a service caller or window manager that appears later is found.
settingsEnv DesktopEnv() {
    settingsEnv env;
    env.caller = [] { return deskenv::Svc(); };
    env.screen = []() -> const framebuffer::FB* {
        std::shared_ptr<wm::WM> w = wm::CurrentWM();
        // With no window manager the result is null, which drawDisplay() shows as size 0 x 0 at
        // scale 1.
        return w ? w->fb.get() : nullptr;
    };
    env.loadScale = [] { return radere::LoadDisplaySettings(); };
    env.saveScale = [](int s) { return radere::SaveDisplaySettings(s); };
    env.actingFor = sessionCaller;
    env.loggedIn = deskenv::ScreenLoggedIn;
    env.logIn = deskenv::LogInScreen;
    env.setWMAccent = [](Color c) { wm::SetAccentColor(c); };
    env.hostName = hostName;
    env.primaryIPv4 = [] { return netsvc::PrimaryIPv4(); };
    env.uptime = [] { return deskenv::Uptime(); };
    env.mem = [] { return deskenv::Mem(); };
    env.now = [] { return Clock::now(); };
    return env;
}

settingsApp::settingsApp(settingsEnv env) : env_(std::move(env)) {}

// The tasks share ownership of the inbox, so one that ends after the window is gone still has a
// place to write its answer.
settingsApp::~settingsApp() {
    // A task may still wait on a slow service: the process's reaper joins it, not the window
    // manager's thread that closes the window.
    base::Retire(std::move(tasks_));
}

// Blocks until the tasks have ended, then applies what they posted. The joins must come before
// collect(), or an answer could land just after it looked.
void settingsApp::settle() {
    for (base::Task& t : tasks_) t.Join();
    tasks_.clear();
    collect();
}

// Reads the atomic copies tabNow_ and lastFetchNs_ in place of tab and lastFetch, so whatever
// changes those fields must store the copies as well.
bool settingsApp::needsRedraw() const {
    if (inbox_->news.load()) return true;
    if (tabNow_.load() != 2) return false;
    // Counted in the clock's own ticks, as refreshProxy() stores them; the period is cast to the
    // same unit before the two are compared.
    const int64_t now = env_.now().time_since_epoch().count();
    return now - lastFetchNs_.load() >=
           std::chrono::duration_cast<Clock::duration>(kListEvery).count();
}

// Moves the tasks' answers out of the inbox and applies them to the fields that the drawing shows.
// With nothing posted it changes no text or rule, so callers may run it freely.
void settingsApp::collect() {
    inbox& in = *inbox_;
    std::optional<std::vector<proxy::RuleStats>> listed;
    std::optional<inbox::change> changed;
    {
        base::MutexLock lock(in.mu);
        // std::exchange leaves the slot empty. A plain move would leave the optional holding a
        // moved-from value, and the next collect() would apply it again.
        listed = std::exchange(in.listed, std::nullopt);
        changed = std::exchange(in.changed, std::nullopt);
        // Cleared under the lock that tasks hold when they raise it, so an answer posted after
        // this block raises it anew and is not lost.
        in.news.store(false);
    }
    // Without this the list would grow by a finished task with each listing, about every two
    // seconds on the Proxy tab.
    std::erase_if(tasks_, [](const base::Task& t) { return t.Done(); });
    if (listed) proxyRules = std::move(*listed);
    if (!changed) return;
    if (changed->loginErr) {
        // Nothing was asked of the service: the pending mark goes, and the prompt asks again.
        (changed->add ? formMsg : proxyMsg).clear();
        login.Refused(*changed->loginErr);
        return;
    }
    // Comes before the error check: a login that worked stays made and closes the prompt, even
    // when the service then refuses the change to that account.
    if (changed->loggedIn) login.Close();
    if (changed->err) {
        // A refused addition is told in the form if it is still open. If Esc closed it while the
        // call was under way, the footer gets the reason.
        if (changed->add && addForm) {
            formMsg = *changed->err;
        } else {
            proxyMsg = *changed->err;
        }
        return;
    }
    if (changed->add) {
        if (addForm) {
            addForm = false;
            formMsg.clear();
        }
        proxyMsg = "added " + changed->id;
    } else {
        proxyMsg = "removed " + changed->id;
    }
    // Makes the next drawProxy() list at once, so the change shows without waiting out the period.
    // If a listing is still on its way, refreshProxy() returns without stamping the time, so a
    // later frame tries again.
    lastFetch = Clock::time_point{};
    lastFetchNs_.store(0);
}

// --- Drawing ---------------------------------------------------------------------------------

void settingsApp::draw(wm::Canvas& c) {
    // Runs before anything is painted, so this frame already shows the answers that have landed.
    collect();
    tabNow_.store(tab);
    c.Fill(kBg);
    // Without a scalable font the heading falls back to the canvas's own text at double size.
    if (draw::Font* face = draw::DefaultFont(26)) {
        draw::Surface heading(240, 34);
        draw::DrawTTF(heading, 0, 0, "Settings", draw::Color{231, 238, 246, 255}, face);
        heading.Blit(c, 18, 8);
    } else {
        c.Text(18, 12, "Settings", kText, 2);
    }
    drawTabBar(c);
    switch (tab) {
        case 0:
            drawSystem(c);
            break;
        case 1:
            drawDisplay(c);
            break;
        default:
            // The form takes the list's place, and since refreshProxy() is called from drawProxy()
            // alone, no new listing starts while the form is shown.
            if (addForm) {
                drawProxyForm(c);
            } else {
                drawProxy(c);
            }
    }
    // Painted last, so the login prompt lies over whichever tab is shown.
    wm::Paint(c, login.Layout(c.W, c.H));
}

void settingsApp::drawTabBar(wm::Canvas& c) {
    static constexpr std::string_view kNames[3] = {"System", "Display", "Proxy"};
    for (int i = 0; i < 3; ++i) {
        if (i == tab) {
            c.FillRect(kTabX + kTabStep * i, 36, 86, 28, accent);
            c.Text(18 + kTabStep * i, 47, kNames[i], kBg, 1);
        } else {
            c.Text(18 + kTabStep * i, 47, kNames[i], kDim, 1);
        }
    }
    c.FillRect(0, 66, c.W, 1, kLine);
}

void settingsApp::drawSystem(wm::Canvas& c) {
    const auto row = [&](int y, std::string_view label, std::string_view value) {
        c.Text(18, y, label, kDim, 1);
        c.Text(150, y, value, kText, 1);
    };
    std::string host = env_.hostName();
    if (host.empty()) host = "zelko";
    std::string ip = env_.primaryIPv4();
    if (ip.empty()) ip = "\u2014 (no DHCP lease)";
    row(80, "Hostname", host);
    row(98, "IP", ip);
    row(116, "Kernel", "Zelko kernel model 4.2.1");
    row(134, "Uptime", env_.uptime());
    row(152, "Memory", env_.mem());
    c.Text(18, 174, "Accent  (click or \u2191\u2193\u2190\u2192)", kDim, 1);
    const std::array<Color, 256>& pal = Palette();
    for (int i = 0; i < 256; ++i)
        c.FillRect(18 + 14 * (i % 16), 190 + 14 * (i / 16), 13, 13, pal[i]);
    // The selection's frame. Swatches are 13 wide in a step of 14, and the right and lower bars
    // reach one pixel into the next swatch, so the frame has to be drawn after the whole grid.
    const int x = 14 * (accentSel % 16), y = 14 * (accentSel / 16);
    c.FillRect(x + 17, y + 189, 15, 2, kText);
    c.FillRect(x + 17, y + 203, 15, 2, kText);
    c.FillRect(x + 17, y + 189, 2, 15, kText);
    c.FillRect(x + 31, y + 189, 2, 15, kText);
    const Color sel = pal[accentSel];
    c.FillRect(264, 190, 62, 62, sel);
    c.Text(264, 260, base::Sprintf("accent %d", accentSel), kDim, 1);
    // Shifts bind tighter than &, so each term is one colour byte and the alpha is left out: entry
    // 75 prints #5FAFFF.
    c.Text(264, 274, base::Sprintf("#%02X%02X%02X", sel >> 16 & 0xff, sel >> 8 & 0xff, sel & 0xff),
           kText, 1);
    c.Text(18, 424, "Shutdown: right-click desktop \u2192 Shutdown", kDim, 1);
}

void settingsApp::drawDisplay(wm::Canvas& c) {
    const framebuffer::FB* fb = env_.screen();
    // The framebuffer gives the desktop's size after scaling, so the panel's is that times the
    // scale: a 960 x 540 desktop at 2x is a 1920 x 1080 panel.
    const int w = fb ? fb->W() : 0, h = fb ? fb->H() : 0;
    const int scale = fb ? fb->Scale() : 1;
    c.Text(18, 80, "Panel", kDim, 1);
    c.Text(150, 80, base::Sprintf("%d x %d", w * scale, h * scale), kText, 1);
    c.Text(18, 98, "Desktop", kDim, 1);
    c.Text(150, 98, base::Sprintf("%d x %d  (what windows see)", w, h), kText, 1);
    c.Text(18, 116, "Scale", kDim, 1);
    c.Text(150, 116, base::Sprintf("%dx", scale), kText, 1);
    c.Text(18, 128, "Resolution is set before Zelko starts \u2014 no GPU driver, so no", kDim, 1);
    c.Text(18, 138, "mode change at runtime. Pick it in the boot menu (entry 2 offers", kDim, 1);
    c.Text(18, 148, "the panel's full mode); scale below makes the UI bigger instead.", kDim, 1);
    c.Text(18, 159, "UI scale  (\u2190\u2192 or click)", kDim, 1);
    // The saved scale picks the lit button, while the running scale comes from the framebuffer.
    // They differ after a save until the desktop starts again, and the note below tells which case
    // holds.
    const int saved = env_.loadScale();
    for (int i = 0; i < 3; ++i) {
        const bool on = kScales[i] == saved;
        // Buttons are 76 wide in a step of 84 and cover y 170 to 199; clickDisplay() repeats these
        // numbers, so move both together.
        c.FillRect(18 + 84 * i, 170, 76, 30, on ? accent : kLine);
        const std::string label = kScales[i] == 1 ? "1x native" : base::Sprintf("%dx", kScales[i]);
        c.Text(28 + 84 * i, 181, label, on ? kBg : kText, 1);
    }
    if (saved == scale) {
        c.Text(18, 212, "Saved. A new scale applies when the desktop next starts.", kDim, 1);
    } else {
        c.Text(18, 212,
               base::Sprintf("Saved %dx \u2014 restart the desktop to apply (Esc, then 9).", saved),
               accent, 1);
    }
    if (!displayMsg.empty()) c.Text(18, 230, displayMsg, kText, 1);
}

void settingsApp::drawProxy(wm::Canvas& c) {
    // Only starts a task when a listing is due, so the frame is drawn from the last answer and
    // never waits for the service.
    refreshProxy();
    static constexpr std::pair<int, std::string_view> kHeads[] = {
        {18, "ID"},    {110, "LISTEN"}, {230, "BACKEND"}, {406, "PROTO"},
        {454, "CONN"}, {510, "TX"},     {570, "RX"}};
    for (const auto& [x, text] : kHeads) c.Text(x, 80, text, kDim, 1);
    c.FillRect(18, 94, c.W - 36, 1, kLine);
    if (proxyRules.empty()) {
        c.Text(18, 108,
               env_.caller() ? "no proxy rules  \u2014  press [a] to add"
                             : "service unavailable (deskenv.Svc not wired)",
               kDim, 1);
    }
    for (size_t i = 0; i < proxyRules.size(); ++i) {
        const proxy::RuleStats& r = proxyRules[i];
        const int y = 100 + 18 * static_cast<int>(i);
        if (static_cast<int>(i) == proxySel) {
            c.FillRect(6, y - 2, c.W - 12, 18, kSelRow);
            c.Text(8, y + 1, "\u25b6", accent, 1);
        }
        // The cuts fit the columns at 8 pixels a character: 10 characters take 80 of the 92 pixels
        // before LISTEN, 14 take 112 of 120, and 21 take 168 of 176.
        c.Text(18, y, deskenv::Trunc(r.Rule.ID, 10), kText, 1);
        c.Text(110, y, deskenv::Trunc(r.Rule.Listen, 14), kText, 1);
        c.Text(230, y, deskenv::Trunc(r.Rule.Backend, 21), kText, 1);
        c.Text(406, y, r.Rule.Proto, kDim, 1);
        c.Text(454, y, base::Sprintf("%d", r.ActiveConns), r.ActiveConns >= 1 ? kGreen : kDim, 1);
        c.Text(510, y, fmtBytesShort(r.TxBytes), kText, 1);
        c.Text(570, y, fmtBytesShort(r.RxBytes), kText, 1);
    }
    c.FillRect(0, c.H - 22, c.W, 22, kFooter);
    c.Text(18, c.H - 15, "[a] add  [d] delete  \u2191\u2193 select", kDim, 1);
    // Right-aligned at 8 pixels a byte, 18 from the edge: "added c3" in a canvas 678 wide starts
    // at 678 - 64 - 18 = 596.
    if (!proxyMsg.empty())
        c.Text(c.W - 8 * static_cast<int>(proxyMsg.size()) - 18, c.H - 15, proxyMsg, kMsg, 1);
}

void settingsApp::drawProxyForm(wm::Canvas& c) {
    static constexpr std::string_view kLabels[4] = {"ID:", "Listen:", "Backend:", "Proto:"};
    c.FillRect(40, 74, c.W - 80, 140, kFormPanel);
    c.FillRect(40, 74, c.W - 80, 2, accent);
    c.Text(52, 82, "Add Proxy Rule", kText, 1);
    for (int i = 0; i < 4; ++i) {
        const bool focused = i == formFocus;
        c.Text(52, 104 + 26 * i, kLabels[i], kDim, 1);
        c.FillRect(116, 100 + 26 * i, c.W - 168, 18, focused ? kFocusField : kLine);
        if (focused) c.FillRect(116, 116 + 26 * i, c.W - 168, 2, accent);
        // The cursor mark is added before the cut and so counts toward the width: a canvas 678
        // wide leaves (678 - 176) / 8 = 62 characters.
        c.Text(120, 104 + 26 * i,
               deskenv::TruncHard(formFields[i] + (focused ? "_" : ""), (c.W - 176) / 8), kText, 1);
    }
    c.Text(52, 196, "Tab=next  Enter=add  Esc=cancel", kDim, 1);
    if (!formMsg.empty()) c.Text(52, 180, formMsg, kMsg, 1);
}

// --- Actions ---------------------------------------------------------------------------------

void settingsApp::applyAccent(int i) {
    // Guards the palette lookup below, since an index outside it has no colour.
    if (i < 0 || i > 255) return;
    accentSel = i;
    accent = Palette()[i];
    if (env_.setWMAccent) env_.setWMAccent(accent);
}

// Saves the choice without touching the running screen. The lit button follows loadScale() at the
// next draw, so a failed save leaves the old one lit with the reason under it.
void settingsApp::setScale(int s) {
    if (auto saved = env_.saveScale(s); !saved.ok()) {
        displayMsg = "could not save: " + saved.error().Message();
        return;
    }
    displayMsg.clear();
}

void settingsApp::refreshProxy() {
    const Clock::time_point now = env_.now();
    if (now - lastFetch < kListEvery) return;
    std::shared_ptr<svc::Caller> caller = env_.caller();
    if (!caller) return;
    {
        base::MutexLock lock(inbox_->mu);
        // A listing still on its way is the one this would ask for.
        if (inbox_->listing) return;
        inbox_->listing = true;
    }
    // Stamped when the listing starts, whatever its outcome, so a failing service is asked once a
    // period and not at every frame.
    lastFetch = now;
    lastFetchNs_.store(now.time_since_epoch().count());
    std::shared_ptr<inbox> in = inbox_;
    auto task = base::Task::Start("settings-list", [caller, in](base::CancelToken&) {
        // Called without the lock: a slow answer must not block collect(), which takes the same
        // lock while drawing.
        auto rules = svc::ProxyCall(*caller).List();
        base::MutexLock lock(in->mu);
        in->listing = false;
        // A failed listing keeps the rules on screen.
        if (rules.ok()) in->listed = std::move(rules).release_value();
        in->news.store(true);
    });
    if (!task.ok()) {
        base::MutexLock lock(inbox_->mu);
        // No task will clear the flag now; left set, it would stop all later listings.
        inbox_->listing = false;
        return;
    }
    tasks_.push_back(std::move(task).release_value());
}

void settingsApp::startChange(bool add, proxy::Rule rule,
                              std::optional<ui::LoginPrompt::Login> typed) {
    // Nobody is logged in, so the change is parked in pendingAdd and pendingRule and the prompt
    // opens. When the prompt yields a login, key() calls this again with it and the same rule. An
    // env without loggedIn skips the question.
    if (!typed && env_.loggedIn && !env_.loggedIn()) {
        login.Open((add ? "add the proxy rule " : "remove the proxy rule ") + rule.ID);
        pendingAdd = add;
        pendingRule = std::move(rule);
        return;
    }
    std::shared_ptr<svc::Caller> caller = env_.caller();
    {
        base::MutexLock lock(inbox_->mu);
        if (inbox_->changing) {
            // One change at a time; its "…" is on screen.
            if (typed) login.Refused("a change is on its way: try again");
            return;
        }
        inbox_->changing = true;
    }
    // The pending mark goes where the answer will be told: in the form for an addition, in the
    // footer for a removal.
    if (add) {
        formMsg = std::string(kPending);
    } else {
        proxyMsg = std::string(kPending);
    }
    // The service checks the rights of the account the change is made for, as it does for
    // the shell's proxy command.
    std::shared_ptr<inbox> in = inbox_;
    auto task = base::Task::Start(
        add ? "settings-add" : "settings-rm", [caller, in, add, rule, typed, who = env_.actingFor,
                                               logIn = env_.logIn](base::CancelToken&) {
            inbox::change outcome{add, rule.ID, std::nullopt, std::nullopt, false};
            if (typed) {
                // The login comes first, on this task: its refusal changes nothing.
                base::Result<void> made = logIn ? logIn(typed->user, typed->password)
                                                : base::Error::New("desktop: no login wired");
                if (!made.ok()) {
                    outcome.loginErr = made.error().Message();
                    // The flag, the answer and news change in one locked step, so collect() cannot
                    // find the change over with no outcome stored.
                    base::MutexLock lock(in->mu);
                    in->changing = false;
                    in->changed = std::move(outcome);
                    in->news.store(true);
                    return;
                }
                outcome.loggedIn = true;
            }
            // Asked here, after the login, so that it answers for the account that has just logged
            // in. The scope has to live until the service call below is done.
            const svc::CallerScope acting(who());
            svc::ProxyCall pc(*caller);
            auto done =
                add ? pc.Add(rule.ID, rule.Listen, rule.Backend, rule.Proto) : pc.Remove(rule.ID);
            if (!done.ok()) outcome.err = done.error().Message();
            base::MutexLock lock(in->mu);
            in->changing = false;
            in->changed = std::move(outcome);
            in->news.store(true);
        });
    if (!task.ok()) {
        {
            base::MutexLock lock(inbox_->mu);
            // The task never started and cannot clear the flag itself; left set, it would turn
            // away every later change.
            inbox_->changing = false;
        }
        (add ? formMsg : proxyMsg) = task.error().Message();
        if (typed) login.Refused(task.error().Message());
        return;
    }
    tasks_.push_back(std::move(task).release_value());
}

void settingsApp::proxyDelete() {
    const int n = static_cast<int>(proxyRules.size());
    // startChange() expects a caller to exist, hence the test here. The index is tested too, as a
    // newer listing may be shorter than the one the selection was made in.
    if (env_.caller() && n > 0 && proxySel >= 0 && proxySel < n) {
        proxy::Rule rule;
        rule.ID = proxyRules[proxySel].Rule.ID;
        startChange(false, std::move(rule));
    }
    // Moves up at once, whatever the service will answer: removing the last of three rules (index
    // 2) leaves index 1, the last of the remaining two.
    if (proxySel > 0) --proxySel;
}

void settingsApp::proxyFormSubmit() {
    std::array<std::string, 4> f;
    // Trimmed into copies, so an ID of two spaces counts as missing while the fields keep what was
    // typed.
    for (int i = 0; i < 4; ++i) f[i] = std::string(base::strconv::TrimSpace(formFields[i]));
    if (f[0].empty() || f[1].empty() || f[2].empty()) {
        formMsg = "id, listen, and backend required";
        return;
    }
    if (!env_.caller()) {
        formMsg = "service unavailable";
        return;
    }
    proxy::Rule rule;
    rule.ID = f[0];
    rule.Listen = f[1];
    rule.Backend = f[2];
    rule.Proto = f[3].empty() ? "tcp" : f[3];
    startChange(true, std::move(rule));
}

// --- Input -----------------------------------------------------------------------------------

bool settingsApp::wantsEscape() {
    // An answer that landed may have closed the form.
    collect();
    // True keeps Esc for the form, where it cancels the entry.
    return tab == 2 && addForm;
}

void settingsApp::key(const input::Event& e) {
    if (e.Type != input::kEvKey) return;
    collect();
    if (login.IsOpen()) {
        // Every key is the prompt's while it is open.
        if (std::optional<ui::LoginPrompt::Login> typed = login.Key(e))
            startChange(pendingAdd, pendingRule, std::move(typed));
        return;
    }
    // Comes before the pressed() test, because a release must get through to end the shift.
    if (e.Code == kLeftShift || e.Code == kRightShift) {
        shift = e.Value != 0;
        return;
    }
    if (!pressed(e)) return;
    collect();
    if (e.Code == kCapsLock) {
        if (e.Value == 1) capsLock = !capsLock;  // a held key's repeats do not toggle it again
        return;
    }
    // In the open form Tab falls through to keyProxyForm(), which moves between the fields.
    if (e.Code == kTab && !(tab == 2 && addForm)) {
        tab = (tab + 1) % 3;
        tabNow_.store(tab);
        return;
    }
    switch (tab) {
        case 0:
            return keySystem(e);
        case 1:
            return keyDisplay(e);
        default:
            return addForm ? keyProxyForm(e) : keyProxy(e);
    }
}

void settingsApp::keySystem(const input::Event& e) {
    // The arrows stop at the grid's edges and do not wrap: from 31 (column 15 of row 1) Right does
    // nothing, though entry 32 exists.
    const int col = accentSel % 16, row = accentSel / 16;
    switch (e.Code) {
        case kUp:
            if (row > 0) applyAccent(accentSel - 16);
            break;
        case kDown:
            if (row < 15) applyAccent(accentSel + 16);
            break;
        case kLeft:
            if (col > 0) applyAccent(accentSel - 1);
            break;
        case kRight:
            if (col < 15) applyAccent(accentSel + 1);
            break;
        default:
            break;
    }
}

void settingsApp::keyDisplay(const input::Event& e) {
    if (e.Code != kLeft && e.Code != kRight) return;
    const int saved = env_.loadScale();
    // A saved scale that is not among the choices counts as the first, so Right then picks 2.
    int at = 0;
    for (int i = 0; i < 3; ++i)
        if (kScales[i] == saved) at = i;
    const int to = e.Code == kLeft ? at - 1 : at + 1;
    if (to < 0 || to > 2) return;
    setScale(kScales[to]);
}

void settingsApp::keyProxy(const input::Event& e) {
    const int n = static_cast<int>(proxyRules.size());
    if (e.Code == kUp) {
        if (proxySel > 0) --proxySel;
        return;
    }
    if (e.Code == kDown) {
        // With no rules n - 1 is -1, so the selection stays at 0.
        if (proxySel < n - 1) ++proxySel;
        return;
    }
    const auto [r, ok] = input::RuneWithCaps(e.Code, shift, capsLock);
    if (!ok) return;
    if (r == U'a') {
        addForm = true;
        // Filled afresh each time, so a cancelled entry does not come back.
        formFields = {"", "", "", "tcp"};
        formFocus = 0;
        formMsg.clear();
    } else if (r == U'd') {
        proxyDelete();
    }
}

void settingsApp::keyProxyForm(const input::Event& e) {
    switch (e.Code) {
        case kEsc:
            // Closes the form without stopping an addition already sent; its answer is then told
            // in the footer.
            addForm = false;
            formMsg.clear();
            return;
        case kBackspace:
            dropLastRune(formFields[formFocus]);
            return;
        case kTab:
            formFocus = (formFocus + 1) % 4;
            return;
        case kEnter:
        case kKeypadEnter:
            return proxyFormSubmit();
        default:
            break;
    }
    const auto [r, ok] = input::RuneWithCaps(e.Code, shift, capsLock);
    if (ok) base::utf8::AppendRune(formFields[formFocus], r);
}

void settingsApp::click(int x, int y) {
    collect();
    if (login.IsOpen()) return;  // the prompt takes keys only
    if (y >= 36 && y <= 65) {
        // Left of the first box the quotient is still 0: x = 5 gives -7 / 90 = 0, the System tab.
        // Right of the last, x = 282 gives 3 and is ignored.
        const int t = (x - kTabX) / kTabStep;  // truncates toward zero
        if (t >= 0 && t <= 2) {
            tab = t;
            tabNow_.store(tab);
        }
        return;
    }
    if (tab == 0) clickSystem(x, y);
    if (tab == 1) clickDisplay(x, y);
}

void settingsApp::clickSystem(int x, int y) {
    // Needed because division truncates toward zero: x = 10 would give -8 / 14 = 0 and pick the
    // first column.
    if (x < 18 || y < 190) return;
    const int col = (x - 18) / 14, row = (y - 190) / 14;
    const int entry = 16 * row + col;
    // The column is tested on its own. At column 16 of row 0 the entry would be 16, a valid number
    // that belongs to the first swatch of the next row.
    if (col <= 15 && entry <= 255) applyAccent(entry);
}

void settingsApp::clickDisplay(int x, int y) {
    if (y < 170 || y > 199) return;
    for (int i = 0; i < 3; ++i)
        if (x >= 18 + 84 * i && x <= 93 + 84 * i) return setScale(kScales[i]);
}

}  // namespace internal

std::unique_ptr<wm::Window> New() {
    // Each callback below holds its own share of the app, so it lives as long as the window's
    // callbacks do, and its tasks are retired when the last of them goes.
    auto app = std::make_shared<internal::settingsApp>(internal::DesktopEnv());
    auto w = std::make_unique<wm::Window>();
    w->X = 100;
    w->Y = 50;
    w->W = 680;
    w->H = 460;
    w->Title = "Settings";
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app](const input::Event& e) { app->key(e); };
    w->WantsEscape = [app] { return app->wantsEscape(); };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    // Repainted when a proxy task's answer lands and while the Proxy tab's counters are due,
    // so that answers from tasks reach the screen without a key press.
    w->Animated = true;
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    return w;
}

}  // namespace zelko::settings
